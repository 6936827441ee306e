#pragma once

#include <QDateTime>

#include <functional>

namespace probe {

// Source of the current local date and time; tests replace it with a fixed clock.
using SweepClock = std::function<QDateTime()>;

inline SweepClock systemClock()
{
    return [] { return QDateTime::currentDateTime(); };
}

} // namespace probe
