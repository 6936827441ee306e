// Confirmation echoes benchmark: whole sweeps (DeviceSweep over the echo engine) inside scripts/rig.sh.
//
//   telvar_bench_confirm silent-list <N>      addresses to make silent (for RIG_SILENT)
//   telvar_bench_confirm sweep [--runs R] [--confirm C] [N]
//                                             R sweeps of N devices with C confirmation echoes, and
//                                             as many without them for reference (run.sh calls this)
//
// Devices: N addresses on loopback, every tenth one (10 %) silent, the rest answering. A silent device
// is sent 1 + C echoes, one after the other, each waiting out the 1 s time-out; the devices are probed
// together, so a sweep should take about (1 + C) s as long as the silent devices fit into the engine's
// bound of echoes in flight (256), and (1 + C) x ceil(silent / 256) s beyond. Target: 1.1 x that.
#include "benchtargets.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "probe/icmpechoengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace benchtargets;

namespace {

inventory::DeviceTable table(int n)
{
    inventory::DeviceTable t;
    const QStringList list = addresses(n);
    for (int i = 0; i < n; ++i)
        t.Devices.append(inventory::DeviceEntry{list.at(i), QStringLiteral("Device %1").arg(i),
                                                qint16(i % 32767), QDateTime::currentDateTime()});
    return t;
}

struct Run
{
    double sweepMs = 0;
    double worstLatenessMs = 0;
    bool linesRight = false;
};

// One sweep from start() to finished(), with a 5 ms heartbeat standing for the window: how
// late does it fire meanwhile?
Run sweepOnce(probe::DeviceSweep &sweep, const probe::DeviceLog &log, int n, int confirm)
{
    Run run;
    QEventLoop loop;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QElapsedTimer beat;
    qint64 worstNs = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, &loop, [&] {
        worstNs = std::max(worstNs, beat.nsecsElapsed() - 5000000);
        beat.restart();
    });
    QElapsedTimer clock;
    bool completed = false;
    const auto connection = QObject::connect(&sweep, &probe::DeviceSweep::finished, &loop, [&](bool ok) {
        run.sweepMs = double(clock.nsecsElapsed()) / 1e6;
        completed = ok;
        loop.quit();
    });
    QTimer::singleShot(0, &loop, [&] {
        beat.start();
        heartbeat.start();
        clock.start();
        if (!sweep.start())
            loop.quit();
    });
    loop.exec();
    QObject::disconnect(connection);
    run.worstLatenessMs = double(worstNs) / 1e6;

    const int silent = silentCount(n);
    int ok = 0;
    int er = 0;
    int echoes = 0;
    for (const probe::DeviceSweep::Outcome &outcome : sweep.outcomes()) {
        ok += outcome.answered ? 1 : 0;
        er += outcome.answered ? 0 : 1;
        echoes += outcome.echoes;
    }
    run.linesRight = completed && log.count() == n && ok == n - silent && er == silent &&
                     echoes == (n - silent) + silent * (1 + confirm);
    if (!run.linesRight)
        fprintf(stderr, "unexpected sweep: completed=%d lines=%lld OK=%d ER=%d echoes=%d\n", int(completed),
                qlonglong(log.count()), ok, er, echoes);
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int sweepMode(int argc, char **argv)
{
    int runs = 5;
    int confirm = 2;
    int n = 1000;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--confirm") && i + 1 < argc)
            confirm = std::clamp(atoi(argv[++i]), 0, probe::DeviceSweep::MaxConfirmEchoes);
        else
            n = std::clamp(atoi(argv[i]), 1, 32767);
    }
    if (qgetenv("TELVAR_RIG") != "1") {
        fprintf(stderr, "run through scripts/rig.sh (see bench/confirm/run.sh): the sweep must stay on "
                        "loopback\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    inventory::DeviceTable devices = table(n);
    probe::DeviceLog log;
    log.setEchoStream(nullptr);
    probe::IcmpEchoEngine engine;
    probe::DeviceSweep sweep(engine, devices, log);

    const int silent = silentCount(n);
    printf("N=%d (%d silent, %d answering), %d in flight at most, %d runs each\n", n, silent, n - silent,
           engine.maxInFlight(), runs);
    printf("%-22s %10s %10s %10s %10s %12s\n", "ConfirmEchoes", "min ms", "median ms", "max ms", "target ms",
           "late ms");
    bool allRight = true;
    bool withinTarget = true;
    std::vector<int> settings = {0};
    if (confirm != 0)
        settings.push_back(confirm);
    for (const int c : settings) {
        sweep.setConfirmEchoes(c);
        std::vector<double> times;
        double worstLateness = 0;
        for (int r = 0; r < runs; ++r) {
            log.clear();
            const Run run = sweepOnce(sweep, log, n, c);
            allRight = allRight && run.linesRight;
            times.push_back(run.sweepMs);
            worstLateness = std::max(worstLateness, run.worstLatenessMs);
        }
        const int waves = (silent + engine.maxInFlight() - 1) / engine.maxInFlight();
        const double targetMs = 1.1 * (1 + c) * std::max(1, waves) * probe::IcmpSocket::EchoTimeoutMs;
        const double worst = *std::max_element(times.begin(), times.end());
        if (c == confirm)
            withinTarget = worst <= targetMs;
        printf("%-22d %10.0f %10.0f %10.0f %10.0f %12.2f\n", c, *std::min_element(times.begin(), times.end()),
               median(times), worst, targetMs, worstLateness);
        fflush(stdout);
    }
    printf("lines and echoes as expected: %s; ConfirmEchoes %d within target in every run: %s\n",
           allRight ? "yes" : "NO", confirm, withinTarget ? "yes" : "NO");
    return allRight ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && !strcmp(argv[1], "silent-list")) {
        printf("%s\n", qPrintable(silentList(atoi(argv[2]))));
        return 0;
    }
    if (argc >= 2 && !strcmp(argv[1], "sweep"))
        return sweepMode(argc, argv);
    fprintf(stderr, "usage: %s silent-list <N> | sweep [--runs R] [--confirm C] [N]\n", argv[0]);
    return 2;
}
