// One sweep with the platform's echo engine (the Linux socket engine, or the IP Helper engine on
// Windows) over the loopback targets of bench/common/benchtargets.h, every tenth one silent, in a
// Qt event loop: the same figure on both platforms, for comparing them in the same rig.
//
//   telvar_bench_enginesweep <N> [runs]     prints the sweep time of each run and their median
//
// Run it inside scripts/rig.sh with the silent ones made silent, e.g. for N = 1000:
//   RIG_SILENT="$(telvar_bench_sweep silent-list 1000)" scripts/rig.sh telvar_bench_enginesweep 1000
// (a Windows build: scripts/rig.sh scripts/wine-run.sh --dlls ... telvar_bench_enginesweep.exe 1000).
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
    for (int run = 0; run < runs; ++run) {
        const auto engine = probe::makeEchoTransport(count);
        if (!engine->open()) {
            fprintf(stderr, "%s\n", qPrintable(engine->reason()));
            return 1;
        }
        int done = 0;
        int replies = 0;
        QElapsedTimer clock;
        QObject::connect(engine.get(), &probe::EchoTransport::completed, &app,
                         [&](quint64, qint32 status, quint32) {
                             replies += status == probe::IpSuccess ? 1 : 0;
                             if (++done == count)
                                 app.quit();
                         });
        QTimer::singleShot(0, &app, [&] {
            clock.start();
            for (size_t i = 0; i < addresses.size(); ++i)
                engine->send(i, addresses[i]);
        });
        app.exec();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        sweeps.push_back(ms);
        printf("run %d: devices=%d replies=%d (expected %d) sweep_ms=%.1f\n", run + 1, count, replies,
               count - silent, ms);
        if (replies != count - silent)
            return 1;
    }
    std::sort(sweeps.begin(), sweeps.end());
    printf("median sweep_ms=%.1f\n", sweeps[sweeps.size() / 2]);
    return 0;
}
