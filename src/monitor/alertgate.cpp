#include "monitor/alertgate.h"

#include "monitor/devicestates.h"

#include <QHash>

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
        if (state.status == DeviceStatus::Silent)
            byLine.insert(state.lastLine, &state);
    }
    const QStringList lines = report.split(QStringLiteral("\r\n"));
    // The text ends with CR LF: the last piece is empty.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const DeviceState *state = byLine.value(line);
        if (state && (result.quiet || !mayReport(*state))) {
            result.heldBack.append(state->key);
            continue;
        }
        if (!state && result.quiet)
            continue;
        result.report += line + QStringLiteral("\r\n");
    }
    return result;
}

} // namespace monitor
