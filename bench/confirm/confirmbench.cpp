// Confirmation echoes benchmark: whole sweeps (DeviceSweep over the echo engine) inside scripts/rig.sh.
//
//   telvar_bench_confirm silent-list <N>      addresses to make silent (for RIG_SILENT)
//   telvar_bench_confirm sweep [--runs R] [--confirm C] [--silent-percent P]
//                              [--may-overflow-host-table] [N]
//                                             R sweeps of N devices with C confirmation echoes, and
//                                             as many without them for reference, then fping on the
//                                             same devices (run.sh calls this)
//
// Runs inside one of the rigs (scripts/rig.sh, routed-rig.sh, onlink-rig.sh; bench/common/benchrig.h
// lists their devices). Devices: N, P % of them silent (default 10), spread evenly. A silent device is
// sent 1 + C echoes, one after the other, each waiting out the 1 s time-out; the devices are probed
// together, so a sweep should take about (1 + C) s: the confirmation echoes of all devices overlap.
// Only on-link devices are held to the engine's bound of echoes in flight, and there it takes
// (1 + C) x ceil(silent / bound) s. Target: each confirmation echo adds at most one time-out (per
// round of the bound) to the sweep without them.
#include "benchrig.h"
#include "benchtargets.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "probe/icmpechoengine_linux.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace benchtargets;

namespace {

inventory::DeviceTable table(const QStringList &list)
{
    inventory::DeviceTable t;
    const int n = int(list.size());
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
Run sweepOnce(probe::DeviceSweep &sweep, const probe::DeviceLog &log, int n, int silent, int confirm)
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

// fping on the same devices: wall time and replies.
struct FpingRun
{
    double wallMs = -1;
    int replies = -1;
};

FpingRun runFping(const QStringList &arguments)
{
    FpingRun run;
    QProcess fping;
    fping.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    fping.start(QStringLiteral("fping"), arguments);
    if (!fping.waitForFinished(120000))
        return run;
    run.wallMs = double(clock.nsecsElapsed()) / 1e6;
    const QByteArray output = fping.readAll();
    run.replies = int(output.count("xmt/rcv/%loss = 1/1/") + output.count(" is alive"));
    return run;
}

int sweepMode(int argc, char **argv)
{
    int runs = 5;
    int confirm = 2;
    int n = 1000;
    int silentPercent = 10;
    bool mayOverflow = false;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--confirm") && i + 1 < argc)
            confirm = std::clamp(atoi(argv[++i]), 0, probe::DeviceSweep::MaxConfirmEchoes);
        else if (!strcmp(argv[i], "--silent-percent") && i + 1 < argc)
            silentPercent = std::clamp(atoi(argv[++i]), 0, 100);
        else if (!strcmp(argv[i], "--may-overflow-host-table"))
            mayOverflow = true;
        else
            n = std::clamp(atoi(argv[i]), 1, 32767);
    }
    const std::optional<benchrig::Kind> rig = benchrig::current();
    if (!rig) {
        fprintf(stderr, "run through a rig script (see bench/confirm/run.sh): the sweep must stay inside "
                        "namespaces of its own\n");
        return 2;
    }
    if (!benchrig::prepare(*rig)) {
        fprintf(stderr, "cannot make the rig's silent devices silent\n");
        return 1;
    }
    const int silent = int(qint64(n) * silentPercent / 100);
    if (silent > benchrig::maxSilent(*rig) || n - silent > benchrig::maxAnswering(*rig)) {
        fprintf(stderr, "the %s rig has %d silent and %d answering devices at most\n", benchrig::name(*rig),
                benchrig::maxSilent(*rig), benchrig::maxAnswering(*rig));
        return 2;
    }
    // Every answering on-link device keeps a resolved entry in the host's neighbour table for half a
    // minute or so, beside the engine's unresolved ones (three quarters of the table at most).
    const int capacity = benchrig::neighbourCapacity();
    if (*rig == benchrig::Kind::OnLink && n - silent > capacity / 4 - 32 && !mayOverflow) {
        fprintf(stderr,
                "%d answering on-link devices would overflow the host's neighbour table (%d entries); raise "
                "gc_thresh3, take fewer devices or pass --may-overflow-host-table\n",
                n - silent, capacity);
        return 2;
    }
    const std::optional<benchrig::NeighbourStats> statsBefore = benchrig::neighbourStats();
    QCoreApplication app(argc, argv);
    const QStringList list = benchrig::targets(*rig, silent, n - silent);
    inventory::DeviceTable devices = table(list);
    probe::DeviceLog log;
    log.setEchoStream(nullptr);
    probe::IcmpEchoEngine engine;
    probe::DeviceSweep sweep(engine, devices, log);

    printf("%s rig: N=%d (%d silent, %d answering), %d runs each\n", benchrig::name(*rig), n, silent,
           n - silent, runs);
    printf("%-22s %10s %10s %10s %10s %12s\n", "ConfirmEchoes", "min ms", "median ms", "max ms", "target ms",
           "late ms");
    bool allRight = true;
    bool withinTarget = true;
    double withoutMs = 0;
    std::vector<int> settings = {0};
    if (confirm != 0)
        settings.push_back(confirm);
    for (const int c : settings) {
        sweep.setConfirmEchoes(c);
        std::vector<double> times;
        double worstLateness = 0;
        for (int r = 0; r < runs; ++r) {
            log.clear();
            const Run run = sweepOnce(sweep, log, n, silent, c);
            allRight = allRight && run.linesRight;
            times.push_back(run.sweepMs);
            worstLateness = std::max(worstLateness, run.worstLatenessMs);
        }
        // Only on-link devices wait for a place among the bounded echoes in flight (the bound is
        // known once the engine has seen them). The confirmation echoes of all devices overlap: each
        // one may add at most one time-out (per round of the bound) to the sweep without them,
        // whose own time is mostly sending the first echoes, and at least 1.1 time-outs.
        const int bound = engine.onLinkBound();
        const int waves = *rig == benchrig::Kind::OnLink ? std::max(1, (silent + bound - 1) / bound) : 1;
        const double timeoutMs = probe::IcmpSocket::EchoTimeoutMs;
        if (c == 0)
            withoutMs = std::max(1.1 * waves * timeoutMs, median(times));
        const double targetMs = withoutMs + c * waves * timeoutMs;
        const double worst = *std::max_element(times.begin(), times.end());
        if (c == confirm)
            withinTarget = worst <= targetMs;
        printf("%-22d %10.0f %10.0f %10.0f %10.0f %12.2f\n", c, *std::min_element(times.begin(), times.end()),
               median(times), worst, targetMs, worstLateness);
        if (c != 0)
            printf("  growth per confirmation echo: %.0f ms (median over the sweep without them)\n",
                   (median(times) - withoutMs) / c);
        fflush(stdout);
    }

    const std::optional<benchrig::NeighbourStats> statsAfter = benchrig::neighbourStats();
    if (statsBefore && statsAfter)
        printf("entries the host's neighbour table refused during the sweeps (table_fulls): %lld\n",
               qlonglong(statsAfter->tableFulls - statsBefore->tableFulls));

    // fping on the same devices: one echo each, and 1 + C echoes each, 1 s apart (retries without
    // back-off), the nearest it comes to confirmation echoes.
    const QString path =
        QStringLiteral("/tmp/telvar-confirm-targets-%1.txt").arg(QCoreApplication::applicationPid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return 2;
        file.write(list.join(QLatin1Char('\n')).toLatin1() + '\n');
    }
    const bool fpingFits = *rig != benchrig::Kind::OnLink || n <= capacity / 2 || mayOverflow;
    printf("%-34s %10s %9s\n", "fping (same devices, median)", "wall ms", "replies");
    const QList<std::pair<const char *, QStringList>> fpings = {
        {"fping -c1 -t1000 -i 0",
         {QStringLiteral("-q"), QStringLiteral("-c1"), QStringLiteral("-t1000"), QStringLiteral("-i"),
          QStringLiteral("0"), QStringLiteral("-f"), path}},
        {"fping -t1000 -r C -B1 -i 0",
         {QStringLiteral("-t1000"), QStringLiteral("-r"), QString::number(confirm), QStringLiteral("-B1"),
          QStringLiteral("-i"), QStringLiteral("0"), QStringLiteral("-f"), path}},
    };
    for (const auto &[name, arguments] : fpings) {
        if (!fpingFits) {
            printf("%-34s not run: it would overflow the host's neighbour table\n", name);
            continue;
        }
        std::vector<double> times;
        int replies = -1;
        for (int r = 0; r < runs; ++r) {
            const FpingRun run = runFping(arguments);
            times.push_back(run.wallMs);
            replies = run.replies;
        }
        printf("%-34s %10.0f %9d\n", name, median(times), replies);
        fflush(stdout);
    }
    QFile::remove(path);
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
