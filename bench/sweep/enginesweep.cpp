// One sweep with the platform's echo engine (the Linux socket engine, or the IP Helper engine on
// Windows) over the loopback targets of bench/common/benchtargets.h, every tenth one silent, in a
// Qt event loop: the same figure on both platforms, for comparing them in the same rig.
//
//   telvar_bench_enginesweep <N> [runs]     prints the sweep time of each run, their median and worst
//
// Each run also gives the longest gap between two ticks of a 5 ms timer beside the sweep: how long
// the engine held the event loop at most, plus the tick (a window on that thread would freeze as
// long).
//
// Run it inside scripts/rig.sh with the silent ones made silent, e.g. for N = 1000:
//   RIG_SILENT="$(telvar_bench_sweep silent-list 1000)" scripts/rig.sh telvar_bench_enginesweep 1000
// (a Windows build: scripts/rig.sh scripts/wine-run.sh --dlls ... telvar_bench_enginesweep.exe 1000);
// bench/sweep/enginesweep.sh runs both builds so and gives the ratio.
#include "benchtargets.h"
#include "probe/echotransportfactory.h"
#include "probe/icmpstatus.h"
#include "probe/inetaddr.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    std::vector<quint32> addresses;
    for (const QString &text : benchtargets::addresses(count))
        addresses.push_back(*probe::inetAddr(text));
    const int silent = benchtargets::silentCount(count);

    std::vector<double> sweeps;
    double worstGap = 0;
    for (int run = 0; run < runs; ++run) {
        const auto engine = probe::makeEchoTransport(count);
        if (!engine->open()) {
            fprintf(stderr, "%s\n", qPrintable(engine->reason()));
            return 1;
        }
        int done = 0;
        int replies = 0;
        QElapsedTimer clock;
        QElapsedTimer sinceTick;
        double longestGap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
            longestGap = std::max(longestGap, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.start();
        });
        QObject::connect(engine.get(), &probe::EchoTransport::completed, &app,
                         [&](quint64, qint32 status, quint32) {
                             replies += status == probe::IpSuccess ? 1 : 0;
                             if (++done == count)
                                 app.quit();
                         });
        QTimer::singleShot(0, &app, [&] {
            clock.start();
            sinceTick.start();
            ticker.start();
            for (size_t i = 0; i < addresses.size(); ++i)
                engine->send(i, addresses[i]);
        });
        app.exec();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        ticker.stop();
        sweeps.push_back(ms);
        worstGap = std::max(worstGap, longestGap);
        printf("run %d: devices=%d replies=%d (expected %d) sweep_ms=%.1f longest_tick_gap_ms=%.1f\n",
               run + 1, count, replies, count - silent, ms, longestGap);
        if (replies != count - silent)
            return 1;
    }
    std::sort(sweeps.begin(), sweeps.end());
    printf("median sweep_ms=%.1f worst sweep_ms=%.1f longest_tick_gap_ms=%.1f\n", sweeps[sweeps.size() / 2],
           sweeps.back(), worstGap);
    return 0;
}
