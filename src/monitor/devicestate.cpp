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
    HourCount &slot = hours[size_t(((hour % 24) + 24) % 24)];
    if (slot.hour != hour)
        slot = HourCount{qint32(hour), 0, 0};
    if (slot.sent == HourCount::MaxEchoes)
        return;
    ++slot.sent;
    if (answered)
        ++slot.answered;
}

std::optional<double> DeviceState::availability24h(const QDateTime &now) const
{
    const qint64 current = hourOf(now);
    quint64 sent = 0;
    quint64 answered = 0;
    for (const HourCount &slot : hours) {
        if (slot.hour > current - 24 && slot.hour <= current) {
            sent += slot.sent;
            answered += slot.answered;
        }
    }
    if (sent == 0)
        return std::nullopt;
    return 100.0 * double(answered) / double(sent);
}

} // namespace monitor
