#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QListWidget;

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
// delay beyond that). One line per cycle on standard error:
//   bench: cycle=<n> lines=<k> first-to-last-line-ms=<t> worst-lateness-ms=<l> at-ms=<a>
class CycleTimingProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int TickMs = 5;

    CycleTimingProbe(monitor::ScanCycle &cycle, probe::DeviceSweep &sweep, probe::DeviceLog &log,
                     QListWidget &list, QObject *parent = nullptr);

    static bool enabled();

private:
    void onCycleStarted();
    void onSweepFinished();
    void onTick();
    void reportIfShown();

    probe::DeviceLog &m_log;
    QListWidget &m_list;
    QTimer m_ticker;
    QElapsedTimer m_cycleClock;
    QElapsedTimer m_tickClock;
    qint64 m_worstLatenessMs = 0;
    // When in the cycle the worst lateness ended, from the cycle's start.
    qint64 m_worstLatenessAtMs = 0;
    int m_cycles = 0;
    bool m_inCycle = false;
    bool m_sweepDone = false;
};

} // namespace app
