#include "app/cycletimingprobe.h"

#include "monitor/scancycle.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"

#include <QListWidget>
#include <cstdio>

namespace app {

CycleTimingProbe::CycleTimingProbe(monitor::ScanCycle &cycle, probe::DeviceSweep &sweep,
                                   probe::DeviceLog &log, QListWidget &list, QObject *parent)
    : QObject(parent), m_log(log), m_list(list)
{
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(TickMs);
    connect(&m_ticker, &QTimer::timeout, this, &CycleTimingProbe::onTick);
    connect(&cycle, &monitor::ScanCycle::cycleStarted, this, &CycleTimingProbe::onCycleStarted);
    connect(&sweep, &probe::DeviceSweep::finished, this, &CycleTimingProbe::onSweepFinished);
    connect(list.model(), &QAbstractItemModel::rowsInserted, this, &CycleTimingProbe::reportIfShown);
}

bool CycleTimingProbe::enabled()
{
    return qEnvironmentVariableIsSet("TELVAR_BENCH_TIMING");
}

void CycleTimingProbe::onCycleStarted()
{
    ++m_cycles;
    m_inCycle = true;
    m_sweepDone = false;
    m_worstLatenessMs = 0;
    m_worstLatenessAtMs = 0;
    m_cycleClock.start();
    m_tickClock.start();
    m_ticker.start();
}

void CycleTimingProbe::onSweepFinished()
{
    if (!m_inCycle)
        return;
    m_sweepDone = true;
    reportIfShown();
}

void CycleTimingProbe::onTick()
{
    const qint64 late = m_tickClock.restart() - TickMs;
    if (late > m_worstLatenessMs) {
        m_worstLatenessMs = late;
        m_worstLatenessAtMs = m_cycleClock.elapsed();
    }
}

void CycleTimingProbe::reportIfShown()
{
    if (!m_inCycle || !m_sweepDone || m_list.count() < m_log.count())
        return;
    m_inCycle = false;
    m_ticker.stop();
    onTick();
    std::fprintf(stderr, "bench: cycle=%d lines=%lld first-to-last-line-ms=%lld worst-lateness-ms=%lld\n",
                 m_cycles, static_cast<long long>(m_log.count()),
                 static_cast<long long>(m_cycleClock.elapsed()), static_cast<long long>(m_worstLatenessMs));
    std::fflush(stderr);
}

} // namespace app
