/*
 * Adds echoes to a device's hourly counts and reads the availability back, both by hours since the
 * epoch.
 */
#include "monitor/devicestate.h"

namespace monitor {

namespace {
qint64 hourOf(const QDateTime &at)
{
    return at.toSecsSinceEpoch() / 3600;
}
} // namespace

void DeviceState::count(qint64 hour, bool answered)
{
    hours.count(hour, answered);
}

std::optional<double> DeviceState::availability24h(const QDateTime &now) const
{
    return hours.share(hourOf(now));
}

} // namespace monitor
