#pragma once

#include "monitor/outagegroup.h"
#include "probe/pathtracer.h"

#include <QObject>

namespace monitor {

// Between a sweep and its report: finds the subnets in which many devices were silent and traces
// the path to one device of each, all at once (probe::PathTracer, within its budget of 3 s).
class OutageTrace : public QObject
{
    Q_OBJECT
public:
    explicit OutageTrace(QObject *parent = nullptr);

    // Starts tracing the groups of `outcomes` with at least `groupSize` silent devices. False when
    // there is nothing to trace, or the tracer cannot run (the groups then stand untraced); true
    // means finished() follows from the event loop.
    bool start(const std::vector<probe::DeviceSweep::Outcome> &outcomes, int groupSize);
    bool isRunning() const { return m_tracer.isRunning(); }

    // The groups of the last start(), with their traces once finished().
    const QList<OutageGroup> &groups() const { return m_groups; }
    // The summary lines of the last start() (see outageLines()).
    QStringList lines() const { return outageLines(m_groups, m_anyAnswered, m_devices); }

    void setWaveMs(int milliseconds) { m_tracer.setWaveMs(milliseconds); }

signals:
    void finished();

private:
    void onTraced(const QList<probe::PathTrace> &traces);

    probe::PathTracer m_tracer;
    QList<OutageGroup> m_groups;
    bool m_anyAnswered = false;
    int m_devices = 0;
};

} // namespace monitor
