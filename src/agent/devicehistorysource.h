#pragma once

#include "monitor/devicestate.h"

#include <QDateTime>
#include <QList>

#include <functional>

namespace agent {

// One clock hour of a device's history.
struct HourPoint
{
    QDateTime hourStart;
    int sent = 0;
    int answered = 0;
    // Round trips of the answers of that hour; meaningless when nothing answered.
    int rttMinMs = 0;
    int rttAvgMs = 0;
    int rttMaxMs = 0;
};

// One outage of a device; a null end means it is still going on.
struct OutagePoint
{
    QDateTime start;
    QDateTime end;
};

// Where a device window reads its history from. Empty functions mean no history is kept.
struct DeviceHistorySource
{
    std::function<QList<HourPoint>(const monitor::DeviceKey &, const QDateTime &from, const QDateTime &to)>
        hours;
    std::function<QList<OutagePoint>(const monitor::DeviceKey &, const QDateTime &from, const QDateTime &to)>
        outages;

    bool isKept() const { return bool(hours) || bool(outages); }
};

} // namespace agent
