/*
 * Times each scan cycle with two clocks: one runs from the cycle's start, the other is restarted
 * by each timer tick to show how late the event loop ran. onCycleStarted() resets both and the
 * flags; the other slots do nothing or print nothing outside a cycle. The last sweep line and the
 * end of the sweep can come in either order, so both signals lead to reportIfShown().
 */
#include "app/cycletimingprobe.h"

#include "monitor/scancycle.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"

#include <QAbstractItemModel>

#include <algorithm>
#include <cstdio>

namespace app {

CycleTimingProbe::CycleTimingProbe(monitor::ScanCycle &cycle, probe::DeviceSweep &sweep,
                                   probe::DeviceLog &log, const QAbstractItemModel &list, QObject *parent)
    : QObject(parent), m_log(log), m_list(list)
{
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(TickMs);
    connect(&m_ticker, &QTimer::timeout, this, &CycleTimingProbe::onTick);
    connect(&cycle, &monitor::ScanCycle::cycleStarted, this, &CycleTimingProbe::onCycleStarted);
    connect(&cycle, &monitor::ScanCycle::cycleFinished, this, &CycleTimingProbe::onCycleFinished);
    connect(&sweep, &probe::DeviceSweep::finished, this, &CycleTimingProbe::onSweepFinished);
    connect(&list, &QAbstractItemModel::rowsInserted, this, &CycleTimingProbe::reportIfShown);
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
    m_shown = false;
    m_worstLatenessMs = 0;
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
    // A tick 12 ms after the last one is 7 ms late. An early tick gives a negative value, which
    // the maximum drops.
    const qint64 late = m_tickClock.restart() - TickMs;
    m_worstLatenessMs = std::max(m_worstLatenessMs, late);
}

void CycleTimingProbe::reportIfShown()
{
    // Waits until the list has caught up with the log, and prints once per cycle.
    if (!m_inCycle || !m_sweepDone || m_shown || m_list.rowCount() < m_log.count())
        return;
    m_shown = true;
    // Counts a delay still running, which no timer tick has measured yet.
    onTick();
    std::fprintf(stderr, "bench: cycle=%d lines=%lld first-to-last-line-ms=%lld worst-lateness-ms=%lld\n",
                 m_cycles, static_cast<long long>(m_log.count()),
                 static_cast<long long>(m_cycleClock.elapsed()), static_cast<long long>(m_worstLatenessMs));
    std::fflush(stderr);
}

void CycleTimingProbe::onCycleFinished()
{
    if (!m_inCycle)
        return;
    // Cleared first, so rows inserted between cycles print nothing.
    m_inCycle = false;
    m_ticker.stop();
    onTick();
    std::fprintf(stderr, "bench: cycle=%d cycle-end-ms=%lld worst-lateness-ms=%lld\n", m_cycles,
                 static_cast<long long>(m_cycleClock.elapsed()), static_cast<long long>(m_worstLatenessMs));
    std::fflush(stderr);
}

} // namespace app
