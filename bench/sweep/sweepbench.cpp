// Sweep benchmark: our echo engine against fping on the same targets, inside scripts/rig.sh.
//
//   telvar_bench_sweep silent-list <N>            addresses to make silent (for RIG_SILENT)
//   telvar_bench_sweep engine <targets-file> [maxInFlight]
//                                                 one sweep with the engine in a Qt event loop
//   telvar_bench_sweep compare [--runs R] [--fping-default-up-to M] [--may-overflow-host-table]
//                              [N | S:A]...
//                                                 the comparison (run.sh calls this)
//
// Runs inside one of the rigs (scripts/rig.sh, routed-rig.sh, onlink-rig.sh; see bench/common/
// benchrig.h for their devices). A case is N devices with every tenth one silent, or S silent and A
// answering devices, interleaved. Without cases, each rig has its own (see defaultCases()). In the
// on-link rig the host's neighbour table is watched (table_fulls, for the whole host) and a pinger
// that would overflow it is not run unless asked to.
#include "benchrig.h"
#include "benchtargets.h"
#include "probe/icmpechoengine_linux.h"
#include "probe/icmpstatus.h"
#include "probe/inetaddr.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace benchtargets;

namespace {

struct RunResult
{
    bool ok = false;
    double wallMs = 0;
    double cpuMs = 0;
    long peakKiB = 0;
    int replies = -1;
    double worstLatenessMs = -1;
};

double timevalMs(const timeval &tv)
{
    return double(tv.tv_sec) * 1000.0 + double(tv.tv_usec) / 1000.0;
}

// Runs a program, collecting its output, wall time, CPU time and peak memory (wait4 rusage).
RunResult runChild(const std::vector<std::string> &argv, QByteArray &output)
{
    RunResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    QElapsedTimer wall;
    wall.start();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            output.append(buffer, n);
    }
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.wallMs = double(wall.nsecsElapsed()) / 1e6;
    result.cpuMs = timevalMs(usage.ru_utime) + timevalMs(usage.ru_stime);
    result.peakKiB = usage.ru_maxrss;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) != 127;
    return result;
}

int engineMode(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<quint32> addresses;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (const auto a = probe::inetAddr(line))
            addresses.push_back(*a);
    }
    probe::IcmpEchoEngine::Options options;
    if (argc > 3)
        options.maxInFlight = atoi(argv[3]);
    probe::IcmpEchoEngine engine(options);

    // The heartbeat stands for the GUI: how late does a 5 ms timer fire while the sweep runs?
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QElapsedTimer beat;
    qint64 worstLatenessNs = 0;
    qint64 worstAtNs = 0;
    QElapsedTimer sweepClock;
    QObject::connect(&heartbeat, &QTimer::timeout, &app, [&] {
        const qint64 lateness = beat.nsecsElapsed() - 5000000;
        if (lateness > worstLatenessNs) {
            worstLatenessNs = lateness;
            worstAtNs = sweepClock.nsecsElapsed();
        }
        beat.restart();
    });
    rusage usageBefore{};
    rusage usageAfter{};
    qint64 sweepNs = 0;

    int done = 0;
    int replies = 0;
    QObject::connect(&engine, &probe::EchoTransport::completed, &app, [&](quint64, qint32 status, quint32) {
        replies += status == probe::IpSuccess ? 1 : 0;
        if (++done == int(addresses.size())) {
            sweepNs = sweepClock.nsecsElapsed();
            getrusage(RUSAGE_SELF, &usageAfter);
            app.quit();
        }
    });
    QObject::connect(&engine, &probe::EchoTransport::failed, &app, [&](int number, const QString &text) {
        fprintf(stderr, "failed %d: %s\n", number, qPrintable(text));
        app.exit(1);
    });
    if (!engine.open()) {
        fprintf(stderr, "%s\n", qPrintable(engine.reason()));
        return 1;
    }
    QTimer::singleShot(0, &app, [&] {
        getrusage(RUSAGE_SELF, &usageBefore);
        sweepClock.start();
        beat.start();
        heartbeat.start();
        // As the sweep does: every device handed over at once, the engine paces them.
        for (size_t i = 0; i < addresses.size(); ++i)
            engine.send(i, addresses[i]);
    });
    const int rc = addresses.empty() ? 0 : app.exec();
    const double sweepCpuMs = timevalMs(usageAfter.ru_utime) + timevalMs(usageAfter.ru_stime) -
                              timevalMs(usageBefore.ru_utime) - timevalMs(usageBefore.ru_stime);
    printf("replies=%d lateness_ms=%.2f sweep_ms=%.1f sweep_cpu_ms=%.1f worst_at_ms=%.1f kind=%s\n", replies,
           double(worstLatenessNs) / 1e6, double(sweepNs) / 1e6, sweepCpuMs, double(worstAtNs) / 1e6,
           engine.socketKind() == probe::IcmpSocket::Kind::Raw ? "raw" : "ping");
    return rc;
}

int countFpingReplies(const QByteArray &output)
{
    return int(output.count("xmt/rcv/%loss = 1/1/"));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Case
{
    int silent = 0;
    int answering = 0;
};

// Default cases per rig: an outage of 32,767 devices, and the same table with one in ten silent; on
// one flat subnet 4,000 silent devices beside as many answering ones as the host's neighbour table
// leaves room for, and a small case that fping, which sends to all at once, can run without
// overflowing that table.
std::vector<Case> defaultCases(benchrig::Kind rig)
{
    if (rig == benchrig::Kind::OnLink) {
        const int room = std::max(0, benchrig::neighbourCapacity() / 4 - 64);
        return {{4000, std::min(room, 4000)}, {room / 2, room / 2}};
    }
    return {{32767, 0}, {3277, 29490}};
}

int compareMode(int argc, char **argv)
{
    int runs = 1;
    int fpingDefaultUpTo = 5000;
    bool mayOverflow = false;
    std::vector<Case> cases;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (!strcmp(argv[i], "--fping-default-up-to") && i + 1 < argc) {
            fpingDefaultUpTo = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--may-overflow-host-table")) {
            mayOverflow = true;
        } else if (strchr(argv[i], ':')) {
            cases.push_back({atoi(argv[i]), atoi(strchr(argv[i], ':') + 1)});
        } else {
            const int n = atoi(argv[i]); // N devices, one in ten silent
            cases.push_back({silentCount(n), n - silentCount(n)});
        }
    }
    const std::optional<benchrig::Kind> rig = benchrig::current();
    if (!rig) {
        fprintf(stderr, "run through a rig script (see bench/sweep/run.sh): the sweep must stay inside "
                        "namespaces of its own\n");
        return 2;
    }
    if (!benchrig::prepare(*rig)) {
        fprintf(stderr, "cannot make the rig's silent devices silent\n");
        return 1;
    }
    if (cases.empty())
        cases = defaultCases(*rig);
    const int capacity = benchrig::neighbourCapacity();
    const std::string self = argv[0];
    printf("rig: %s; the host's neighbour table holds %d entries (gc_thresh3)\n", benchrig::name(*rig),
           capacity);
    for (const Case &c : cases) {
        if (c.silent > benchrig::maxSilent(*rig) || c.answering > benchrig::maxAnswering(*rig)) {
            printf("\n%d silent + %d answering: the %s rig has %d silent and %d answering devices at most\n",
                   c.silent, c.answering, benchrig::name(*rig), benchrig::maxSilent(*rig),
                   benchrig::maxAnswering(*rig));
            continue;
        }
        const int n = c.silent + c.answering;
        const bool onLink = *rig == benchrig::Kind::OnLink;
        // Every answering on-link device keeps a resolved neighbour entry for half a minute or so;
        // with the engine's unresolved entries at three quarters of the table, more than the rest
        // would overflow it (for the whole host), whoever pings. fping resolves every target at once.
        const bool engineFits = !onLink || c.answering <= capacity / 4 - 32;
        const bool fpingFits = !onLink || n <= capacity / 2;
        const QString path = QStringLiteral("/tmp/telvar-sweep-targets-%1-%2.txt").arg(getpid()).arg(n);
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
                return 2;
            file.write(benchrig::targets(*rig, c.silent, c.answering).join(QLatin1Char('\n')).toLatin1() +
                       '\n');
        }
        printf("\n%s rig, N=%d (%d silent, %d answering)\n", benchrig::name(*rig), n, c.silent, c.answering);
        printf("%-28s %10s %10s %10s %9s %7s %8s %9s\n", "tool", "wall ms", "cpu ms", "peak KiB", "replies",
               "missed", "late ms", "tbl_full");

        struct Row
        {
            const char *name;
            std::vector<std::string> argv;
            bool engine;
            bool fits;
        };
        const std::string file = path.toStdString();
        std::vector<Row> rows = {
            {"engine (event loop)", {self, "engine", file}, true, engineFits},
            {"fping -c1 -t1000 -i 0",
             {"fping", "-q", "-c1", "-t1000", "-i", "0", "-f", file},
             false,
             fpingFits},
        };
        if (n <= fpingDefaultUpTo)
            rows.push_back({"fping -c1 -t1000 (default)",
                            {"fping", "-q", "-c1", "-t1000", "-f", file},
                            false,
                            fpingFits});
        double engineWallMs = -1;
        double engineSweepMs = -1;
        double fpingWallMs = -1;
        qint64 engineTableFulls = -1;
        int engineMissed = -1;
        for (const Row &row : rows) {
            if (!row.fits && !mayOverflow) {
                printf("%-28s not run: it would overflow the host's neighbour table (%d entries); raise "
                       "gc_thresh3 or pass --may-overflow-host-table\n",
                       row.name, capacity);
                continue;
            }
            std::vector<double> wall, cpu, late, sweepWall;
            long peak = 0;
            int replies = -1;
            qint64 tableFulls = 0;
            for (int r = 0; r < runs; ++r) {
                QByteArray output;
                const std::optional<benchrig::NeighbourStats> before = benchrig::neighbourStats();
                const RunResult result = runChild(row.argv, output);
                const std::optional<benchrig::NeighbourStats> after = benchrig::neighbourStats();
                if (before && after)
                    tableFulls += after->tableFulls - before->tableFulls;
                else
                    tableFulls = -1;
                if (!result.ok) {
                    printf("%-28s failed: %s\n", row.name, output.constData());
                    break;
                }
                wall.push_back(result.wallMs);
                cpu.push_back(result.cpuMs);
                peak = std::max(peak, result.peakKiB);
                if (row.engine) {
                    const int at = int(output.indexOf("replies="));
                    double lateness = -1;
                    double sweepMs = -1;
                    double sweepCpuMs = -1;
                    if (at >= 0)
                        sscanf(output.constData() + at,
                               "replies=%d lateness_ms=%lf sweep_ms=%lf sweep_cpu_ms=%lf", &replies,
                               &lateness, &sweepMs, &sweepCpuMs);
                    late.push_back(lateness);
                    sweepWall.push_back(sweepMs);
                } else {
                    replies = countFpingReplies(output);
                }
                // On-link entries of the silent devices fail and linger; the next run waits them out
                // so that it starts from the same table.
                if (onLink && r + 1 < runs)
                    QThread::sleep(5);
            }
            if (wall.empty())
                continue;
            const QString lateText =
                late.empty() ? QStringLiteral("-")
                             : QString::number(*std::max_element(late.begin(), late.end()), 'f', 2);
            const QString fullsText = tableFulls < 0 ? QStringLiteral("?") : QString::number(tableFulls);
            printf("%-28s %10.0f %10.0f %10ld %9d %7d %8s %9s\n", row.name, median(wall), median(cpu), peak,
                   replies, c.answering - replies, qPrintable(lateText), qPrintable(fullsText));
            if (row.engine) {
                // The same run without process start-up (Qt libraries, reading the targets).
                printf("%-28s %10.0f\n", "  of which the sweep", median(sweepWall));
                engineWallMs = median(wall);
                engineSweepMs = median(sweepWall);
                engineTableFulls = tableFulls;
                engineMissed = c.answering - replies;
            } else if (row.argv[5] == "0") {
                fpingWallMs = median(wall);
            }
            fflush(stdout);
        }
        if (engineWallMs >= 0 && fpingWallMs > 0)
            printf("ratio engine / fping -i 0: wall %.3f (sweep alone %.3f)\n", engineWallMs / fpingWallMs,
                   engineSweepMs / fpingWallMs);
        if (engineWallMs >= 0 && !onLink && c.answering == 0)
            printf("target: all silent within 1500 ms: %s (%.0f ms)\n",
                   engineWallMs <= 1500 ? "met" : "NOT met", engineWallMs);
        else if (engineWallMs >= 0 && !onLink && fpingWallMs > 0)
            printf("target: within 1.3 x fping: %s\n", engineWallMs <= 1.3 * fpingWallMs ? "met" : "NOT met");
        if (engineWallMs >= 0 && onLink)
            printf("target: no table overflow and no answering device missed: %s\n",
                   engineTableFulls == 0 && engineMissed == 0 ? "met" : "NOT met");
        QFile::remove(path);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && !strcmp(argv[1], "silent-list")) {
        printf("%s\n", qPrintable(silentList(atoi(argv[2]))));
        return 0;
    }
    if (argc >= 3 && !strcmp(argv[1], "engine"))
        return engineMode(argc, argv);
    if (argc >= 2 && !strcmp(argv[1], "compare"))
        return compareMode(argc, argv);
    fprintf(
        stderr,
        "usage: %s silent-list <N> | engine <targets-file> [maxInFlight] | compare [--runs R] [N | S:A]...\n",
        argv[0]);
    return 2;
}
