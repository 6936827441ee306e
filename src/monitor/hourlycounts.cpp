/*
 * Keeps echo counts in a ring of 24 hourly slots; counting and restoring both first make the hour
 * a held one, so a slot never mixes two hours a day apart.
 */
#include "monitor/hourlycounts.h"

namespace monitor {

bool HourlyCounts::hold(qint64 hour)
{
    // With a newest hour of 100, hours 77 to 100 are held and 76 is refused.
    if (m_newest >= 0 && hour <= m_newest)
        return hour > m_newest - Hours;
    if (m_newest < 0 || hour - m_newest >= Hours)
        m_slots.fill({});
    else
        for (qint64 h = m_newest + 1; h <= hour; ++h)
            slot(h) = {};
    m_newest = qint32(hour);
    return true;
}

void HourlyCounts::count(qint64 hour, bool answered)
{
    if (!hold(hour)) {
        // Forgetting the newest hour makes the second call clear every slot and accept the older
        // hour.
        m_newest = -1;
        hold(hour);
    }
    Slot &counts = slot(hour);
    if (counts.sent == HourCount::MaxEchoes)
        return;
    ++counts.sent;
    if (answered)
        ++counts.answered;
}

void HourlyCounts::restore(const HourCount &counts)
{
    if (hold(counts.hour))
        slot(counts.hour) = {counts.sent, counts.answered};
}

std::optional<double> HourlyCounts::share(qint64 currentHour) const
{
    if (m_newest < 0)
        return std::nullopt;
    quint64 sent = 0;
    quint64 answered = 0;
    // Held hours outside the asked window are skipped, so counts that have aged out since the last
    // echo don't enter the share.
    for (qint64 h = m_newest - Hours + 1; h <= m_newest; ++h) {
        if (h > currentHour - Hours && h <= currentHour) {
            sent += slot(h).sent;
            answered += slot(h).answered;
        }
    }
    if (sent == 0)
        return std::nullopt;
    return 100.0 * double(answered) / double(sent);
}

} // namespace monitor
