#include "monitor/alertgate.h"

#include "monitor/devicestates.h"

#include <QHash>
#include <QStringTokenizer>

namespace monitor {

AlertGate::AlertGate(DeviceStates &states) : m_states(states) {}

void AlertGate::setFailCycles(int cycles)
{
    m_failCycles = std::max(cycles, 1);
}

void AlertGate::setQuietHours(const QuietSchedule &schedule)
{
    m_quietHours = schedule;
}

bool AlertGate::mayReport(const DeviceState &state) const
{
    if (state.mute || state.acknowledgement)
        return false;
    return state.outageReported || state.failuresInRow >= m_failCycles;
}

AlertGate::Result AlertGate::apply(const QString &report, const QDateTime &now)
{
    m_states.expireMutes(now);
    Result result;
    result.quiet = m_quietHours.isQuiet(now);
    if (report.isEmpty())
        return result;
    // The states know each device by the line it was last logged with.
    QHash<QString, const DeviceState *> byLine;
    for (const DeviceState &state : m_states.devices()) {
        if (state.status == DeviceStatus::Silent && (result.quiet || !mayReport(state)))
            byLine.insert(state.lastLine, &state);
    }
    if (byLine.isEmpty() && !result.quiet) {
        // Nothing to take out: the report is shared, not copied, which matters in a big outage.
        result.report = report;
        return result;
    }
    // At most the whole report stays; reserving it once spares the doubling growth of a long text.
    result.report.reserve(report.size());
    for (const QStringView line : QStringTokenizer(report, u"\r\n", Qt::SkipEmptyParts)) {
        const QString text = line.toString();
        if (const DeviceState *state = byLine.value(text)) {
            result.heldBack.append(state->key);
            continue;
        }
        if (result.quiet)
            continue;
        result.report += text;
        result.report += u"\r\n";
    }
    return result;
}

} // namespace monitor
