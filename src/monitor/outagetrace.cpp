/*
 * Groups the silent devices of a sweep and hands one address per group to the path tracer. When
 * the tracer ends, its paths are put back into the groups by position and finished() is passed on.
 */
#include "monitor/outagetrace.h"

#include <QtEndian>

#include <algorithm>

namespace monitor {

OutageTrace::OutageTrace(QObject *parent) : QObject(parent), m_tracer(this)
{
    connect(&m_tracer, &probe::PathTracer::finished, this, &OutageTrace::onTraced);
}

bool OutageTrace::start(const std::vector<probe::DeviceSweep::Outcome> &outcomes, int groupSize)
{
    if (m_tracer.isRunning())
        return false;
    m_groups = OutageGroup::find(outcomes, groupSize);
    m_devices = int(outcomes.size());
    m_anyAnswered = std::any_of(outcomes.cbegin(), outcomes.cend(),
                                [](const probe::DeviceSweep::Outcome &outcome) { return outcome.answered; });
    if (m_groups.isEmpty())
        return false;
    QList<quint32> targets;
    targets.reserve(m_groups.size());
    for (const OutageGroup &group : std::as_const(m_groups))
        targets.append(qToBigEndian<quint32>(group.traced));
    return m_tracer.start(targets);
}

void OutageTrace::onTraced(const QList<probe::PathTrace> &traces)
{
    // Traces belong to groups by index, as start() appended the targets in group order. The double
    // bound leaves the last groups untraced when fewer traces arrive.
    for (qsizetype i = 0; i < traces.size() && i < m_groups.size(); ++i)
        m_groups[i].trace = traces.at(i);
    emit finished();
}

} // namespace monitor
