#pragma once

#include <QtGlobal>

#include <array>
#include <optional>

namespace monitor {

// Echoes sent and answered within one clock hour (UTC): how the history hands them back.
struct HourCount
{
    // An hour holds at most 3,600 sweeps of one a second, far below this; counting stops there,
    // which keeps the share answered as it was.
    static constexpr quint16 MaxEchoes = 65535;
    qint32 hour = -1; // hours since the epoch
    quint16 sent = 0;
    quint16 answered = 0;
};

// A device's echoes over the last 24 clock hours. Every device keeps one, so it is packed: the
// newest hour once, and for each of the 24 hours before it only the two counts (slot = hour % 24).
class HourlyCounts
{
public:
    // One echo within `hour` (hours since the epoch). A clock set back by a day or more starts
    // the counts afresh.
    void count(qint64 hour, bool answered);
    // An hour's counts from an earlier run; hours more than a day before the newest are dropped.
    void restore(const HourCount &counts);
    // Share of echoes answered within the 24 hours up to and including `currentHour`, in percent;
    // none without echoes.
    std::optional<double> share(qint64 currentHour) const;

private:
    struct Slot
    {
        quint16 sent = 0;
        quint16 answered = 0;
    };
    static constexpr int Hours = 24;

    Slot &slot(qint64 hour) { return m_slots[size_t(((hour % Hours) + Hours) % Hours)]; }
    const Slot &slot(qint64 hour) const { return m_slots[size_t(((hour % Hours) + Hours) % Hours)]; }
    // Makes `hour` a held hour, clearing the ones it pushes out; false when it is too old to hold.
    bool hold(qint64 hour);

    qint32 m_newest = -1; // the newest hour held; -1 for none
    std::array<Slot, Hours> m_slots{};
};

} // namespace monitor
