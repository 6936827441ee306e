// Sweep benchmark: our echo engine against fping on the same targets, inside scripts/rig.sh.
//
//   telvar_bench_sweep silent-list <N>            addresses to make silent (for RIG_SILENT)
//   telvar_bench_sweep engine <targets-file> [maxInFlight]
//                                                 one sweep with the engine in a Qt event loop
//   telvar_bench_sweep compare [--runs R] [--fping-default-up-to M] <N>...
//                                                 the comparison (run.sh calls this)
//
// Targets: N addresses on loopback, every tenth one (10 %) silent. The one-at-a-time reference is a
// formula: each silent device costs the full 1 s time-out when echoes are sent one by one.
#include "benchtargets.h"
#include "probe/icmpechoengine.h"
#include "probe/icmpstatus.h"
#include "probe/inetaddr.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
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

int compareMode(int argc, char **argv)
{
    int runs = 1;
    int fpingDefaultUpTo = 5000;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--fping-default-up-to") && i + 1 < argc)
            fpingDefaultUpTo = atoi(argv[++i]);
        else
            sizes.push_back(atoi(argv[i]));
    }
    if (qgetenv("TELVAR_RIG") != "1") {
        fprintf(stderr,
                "run through scripts/rig.sh (see bench/sweep/run.sh): the sweep must stay on loopback\n");
        return 2;
    }
    const std::string self = argv[0];
    for (const int n : sizes) {
        const QString path = QStringLiteral("/tmp/telvar-sweep-targets-%1-%2.txt").arg(getpid()).arg(n);
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
                return 2;
            file.write(addresses(n).join(QLatin1Char('\n')).toLatin1() + '\n');
        }
        const int silent = silentCount(n);
        const int bound = probe::IcmpEchoEngine::DefaultMaxInFlight;
        const double theoryMs = std::ceil(double(silent) / bound) * 1000.0;
        printf("\nN=%d (%d silent, %d answering)\n", n, silent, n - silent);
        printf("one-at-a-time reference (1 s per silent device): %.0f ms\n", silent * 1000.0);
        printf("theoretical time at the default bound of %d in flight: ceil(%d/%d) x 1000 ms = %.0f ms\n",
               bound, silent, bound, theoryMs);
        printf("%-28s %10s %10s %10s %9s %12s\n", "tool", "wall ms", "cpu ms", "peak KiB", "replies",
               "late ms");

        struct Row
        {
            const char *name;
            std::vector<std::string> argv;
            bool engine;
        };
        const std::string file = path.toStdString();
        std::vector<Row> rows = {
            {"engine (event loop)", {self, "engine", file}, true},
            {"fping -c1 -t1000 -i 0", {"fping", "-q", "-c1", "-t1000", "-i", "0", "-f", file}, false},
            {"fping -c1 -t1000 -i 1", {"fping", "-q", "-c1", "-t1000", "-i", "1", "-f", file}, false},
        };
        if (n <= fpingDefaultUpTo)
            rows.push_back(
                {"fping -c1 -t1000 (default)", {"fping", "-q", "-c1", "-t1000", "-f", file}, false});
        std::vector<double> engineWall, engineCpu, fpingZeroWall, fpingZeroCpu;
        for (const Row &row : rows) {
            std::vector<double> wall, cpu, late, sweepWall, sweepCpu;
            long peak = 0;
            int replies = -1;
            for (int r = 0; r < runs; ++r) {
                QByteArray output;
                const RunResult result = runChild(row.argv, output);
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
                    sweepCpu.push_back(sweepCpuMs);
                } else {
                    replies = countFpingReplies(output);
                }
            }
            if (wall.empty())
                continue;
            if (row.engine) {
                engineWall = wall;
                engineCpu = cpu;
            } else if (row.argv[5] == "0") {
                fpingZeroWall = wall;
                fpingZeroCpu = cpu;
            }
            const QString lateText =
                late.empty() ? QStringLiteral("-")
                             : QString::number(*std::max_element(late.begin(), late.end()), 'f', 2);
            printf("%-28s %10.0f %10.0f %10ld %9d %12s\n", row.name, median(wall), median(cpu), peak, replies,
                   qPrintable(lateText));
            if (row.engine) // the same run without process start-up (Qt libraries, file reading)
                printf("%-28s %10.0f %10.1f %10s %9s %12s\n", "  of which the sweep", median(sweepWall),
                       median(sweepCpu), "", "", "");
            fflush(stdout);
        }
        if (!engineWall.empty() && !fpingZeroWall.empty()) {
            printf("ratio engine / fping -i 0: wall %.3f, cpu %.3f\n",
                   median(engineWall) / median(fpingZeroWall),
                   median(engineCpu) / std::max(1.0, median(fpingZeroCpu)));
            printf("ratio engine / theoretical time at the bound: %.3f\n", median(engineWall) / theoryMs);
        }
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
    if (argc >= 3 && !strcmp(argv[1], "compare"))
        return compareMode(argc, argv);
    fprintf(stderr,
            "usage: %s silent-list <N> | engine <targets-file> [maxInFlight] | compare [--runs R] <N>...\n",
            argv[0]);
    return 2;
}
