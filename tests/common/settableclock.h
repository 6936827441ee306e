#pragma once

#include "probe/sweepclock.h"

#include <QDateTime>

namespace fakes {

// A clock that only moves when the test sets it.
struct SettableClock
{
    QDateTime now;
    probe::SweepClock function()
    {
        return [this] { return now; };
    }
};

} // namespace fakes
