#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QAbstractItemModel;

namespace probe {
class DeviceLog;
class DeviceSweep;
} // namespace probe
namespace monitor {
class ScanCycle;
}

namespace app {

// For benchmarks only (switched on by TELVAR_BENCH_TIMING): measures, inside the running agent,
// how long each cycle takes from its start until the window's list shows the sweep's last line,
// and how late the event loop ran meanwhile (a timer that should fire every TickMs; the worst
// delay beyond that). Two lines per cycle on standard error: when the list shows the last line,
// and when the cycle is over (its report built and handed on), with the worst lateness until then:
//   bench: cycle=<n> lines=<k> first-to-last-line-ms=<t> worst-lateness-ms=<l>
//   bench: cycle=<n> cycle-end-ms=<t> worst-lateness-ms=<l>
class CycleTimingProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int TickMs = 5;

    CycleTimingProbe(monitor::ScanCycle &cycle, probe::DeviceSweep &sweep, probe::DeviceLog &log,
                     const QAbstractItemModel &list, QObject *parent = nullptr);

    static bool enabled();

private:
    void onCycleStarted();
    void onSweepFinished();
    void onCycleFinished();
    void onTick();
    void reportIfShown();

    probe::DeviceLog &m_log;
    const QAbstractItemModel &m_list;
    QTimer m_ticker;
    QElapsedTimer m_cycleClock;
    QElapsedTimer m_tickClock;
    qint64 m_worstLatenessMs = 0;
    int m_cycles = 0;
    bool m_inCycle = false;
    bool m_shown = false;
    bool m_sweepDone = false;
};

} // namespace app
