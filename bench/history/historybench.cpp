// Measures the history against its targets and prints the figures:
//   one sweep of 32,767 devices written on the writer's thread    <= 150 ms
//   1,000 devices, 90 days of sweeps aggregated per hour           <= 150 MB
//   one device's hours and outages over 30 days (reader)           <= 50 ms
//   every device's last 24 hours at start (32,767 devices)
// Usage: telvar_bench_history [--hours N] [--sweeps-per-hour N] [folder]

#include "history/historyreader.h"
#include "history/historystore.h"
#include "history/historywriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <unistd.h>

namespace {

constexpr int LargeFleet = 32767;
constexpr int SizeFleet = 1000;
constexpr int SizeDays = 90;

history::DeviceKey keyOf(int n)
{
    // Loopback addresses only: the history never sends anything, but the figures look like a site.
    return {QStringLiteral("127.%1.%2.%3").arg((n >> 16) & 0xff).arg((n >> 8) & 0xff).arg(n & 0xff),
            qint16(n % 4)};
}

history::SweepBatch sweep(int devices, const QDateTime &at, QRandomGenerator &random)
{
    history::SweepBatch batch;
    batch.sweepEnd = at;
    batch.samples.reserve(devices);
    for (int n = 0; n < devices; ++n) {
        const bool answered = random.bounded(100) >= 2;
        batch.samples.append(history::EchoSample{keyOf(n), QStringLiteral("Recorder %1").arg(n), answered,
                                                 answered ? qint32(1 + random.bounded(300)) : 0, at});
    }
    return batch;
}

struct Figures
{
    double min = 0, median = 0, max = 0;
};

Figures figures(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.first(), values.at(values.size() / 2), values.last()};
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

QDateTime topOfHour(const QDateTime &at)
{
    return QDateTime::fromSecsSinceEpoch(at.toSecsSinceEpoch() / 3600 * 3600, Qt::UTC);
}

// Hour-stepped sweeps of the large fleet through the store on this thread: each one after the
// first also moves the hour before it into the counted hours. That costs more the longer the
// history: once a device has more hours than a page holds, its newest hour has a page of its own.
bool benchHourSteps(const QString &path, const QDateTime &firstHour, int hours)
{
    history::HistoryStore store(QStringLiteral("bench-steps"));
    const history::OpenResult opened = store.open(path);
    if (!opened.ok) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(opened.message));
        return false;
    }
    QRandomGenerator random(11);
    QList<double> wall, cpu;
    double firstWall = 0, firstCpu = 0;
    for (int hour = 0; hour < hours; ++hour) {
        const history::SweepBatch batch = sweep(LargeFleet, firstHour.addSecs(3600 * hour + 30), random);
        const double cpu0 = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        if (!store.write(batch)) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(store.lastMessage()));
            return false;
        }
        if (hour == 0) {
            firstWall = timer.nsecsElapsed() / 1e6;
            firstCpu = threadCpuMs() - cpu0;
        } else {
            wall << timer.nsecsElapsed() / 1e6;
            cpu << threadCpuMs() - cpu0;
        }
    }
    std::printf("first sweep of %d new devices: %.0f ms (CPU %.0f ms)\n", LargeFleet, firstWall, firstCpu);
    // The last day's figures: the steady state for the history built up so far.
    const Figures w = figures(wall.mid(qMax(0, wall.size() - 23))),
                  c = figures(cpu.mid(qMax(0, cpu.size() - 23)));
    std::printf("history fill, one sweep per hour (each also moves the whole previous hour of %d devices), "
                "last %d of %lld sweeps: median %.0f ms, max %.0f ms (CPU median %.0f ms, max %.0f ms)\n",
                LargeFleet, int(qMin<qsizetype>(23, wall.size())), qlonglong(wall.size()), w.median, w.max,
                c.median, c.max);
    return true;
}

// CPU time (user + system) the writer's thread ("history") has used so far, in ms; -1 if unknown.
double writerThreadCpuMs()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "history")
            continue;
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        // Fields after the closing parenthesis of the name: state is field 3, utime 14, stime 15.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return -1;
        return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000.0 / sysconf(_SC_CLK_TCK);
    }
    return -1;
}

// Sweeps of the large fleet every 30 s for half an hour on either side of a full hour, through
// HistoryWriter, timed by written() on its thread. The sweeps before the hour finish moving the
// last complete hour of the history; the ones after it move the hour that just ended.
bool benchSweepWrites(const QString &path, const QDateTime &fullHour)
{
    constexpr int Sweeps = 64;
    const QDateTime first = fullHour.addSecs(-30 * Sweeps / 2);
    QRandomGenerator random(7);
    QList<double> times;
    QString problems;
    double cpuMs = -1;
    {
        history::HistoryWriter writer;
        QEventLoop loop;
        double cpuBefore = -1;
        // On the writer's thread, before it takes the first sweep.
        QObject::connect(
            &writer, &history::HistoryWriter::restored, &loop, [&] { cpuBefore = writerThreadCpuMs(); },
            Qt::DirectConnection);
        QObject::connect(&writer, &history::HistoryWriter::written, &loop, [&](qint64 us) {
            times << us / 1000.0;
            if (times.size() == Sweeps) {
                const double cpuAfter = writerThreadCpuMs();
                if (cpuBefore >= 0 && cpuAfter >= 0)
                    cpuMs = cpuAfter - cpuBefore;
                loop.quit();
            }
        });
        QObject::connect(&writer, &history::HistoryWriter::problem, &loop,
                         [&](int number, const QString &text) {
                             problems += QStringLiteral("%1 %2\n").arg(number).arg(text);
                             loop.quit();
                         });
        writer.start(path, 0);
        for (int n = 0; n < Sweeps; ++n)
            writer.submit(sweep(LargeFleet, first.addSecs(30 * n), random));
        loop.exec();
    }
    if (!problems.isEmpty()) {
        std::fprintf(stderr, "writer problem: %s", qPrintable(problems));
        return false;
    }
    const double atFullHour = times.at(Sweeps / 2);
    const Figures f = figures(times);
    std::printf(
        "sweep write on the writer thread, %d devices, %d sweeps 30 s apart across a full hour: min %.1f, "
        "median %.1f, max %.1f ms (target <= 150 ms: %s); the sweep at the full hour: %.1f ms; "
        "writer thread CPU %.0f ms per sweep on average\n",
        LargeFleet, Sweeps, f.min, f.median, f.max, verdict(f.max <= 150), atFullHour,
        cpuMs >= 0 ? cpuMs / Sweeps : -1.0);
    return true;
}

// The hours of the last day for every device, as the agent reads them at start.
bool benchHoursSince(const QString &path, const QDateTime &now)
{
    QElapsedTimer openTimer;
    openTimer.start();
    history::HistoryStore store(QStringLiteral("bench-large"));
    if (!store.open(path).ok)
        return false;
    std::printf("open of that file (%.1f MB; integrity check, device cache): %.0f ms\n",
                QFileInfo(path).size() / 1e6, openTimer.nsecsElapsed() / 1e6);
    QList<double> wall, cpu;
    qsizetype rows = 0;
    for (int run = 0; run < 5; ++run) {
        const double cpu0 = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        const QList<history::DeviceHours> recent = store.hoursSince(now.addSecs(-24 * 3600));
        wall << timer.nsecsElapsed() / 1e6;
        cpu << threadCpuMs() - cpu0;
        rows = 0;
        for (const history::DeviceHours &device : recent)
            rows += device.hours.size();
        if (recent.size() != LargeFleet) {
            std::fprintf(stderr, "hoursSince gave %lld devices\n", qlonglong(recent.size()));
            return false;
        }
    }
    const Figures w = figures(wall), c = figures(cpu);
    std::printf(
        "hoursSince(24 h), %d devices, %lld hours: median %.0f ms, max %.0f ms (CPU median %.0f ms)\n",
        LargeFleet, qlonglong(rows), w.median, w.max, c.median);
    return true;
}

// 90 days of 1,000 devices, a few sweeps per hour, some outages; then the file size.
bool benchFileSize(const QString &path, int sweepsPerHour, QDateTime &end)
{
    history::HistoryStore store(QStringLiteral("bench-size"));
    if (!store.open(path).ok)
        return false;
    QRandomGenerator random(13);
    end = QDateTime(QDate(2025, 3, 31), QTime(0, 0), QTimeZone::utc());
    const QDateTime begin = end.addDays(-SizeDays);
    QElapsedTimer timer;
    timer.start();
    qint64 outages = 0;
    QList<bool> down(SizeFleet, false);
    for (QDateTime hour = begin; hour < end; hour = hour.addSecs(3600)) {
        for (int s = 0; s < sweepsPerHour; ++s) {
            const QDateTime at = hour.addSecs(s * 3600 / sweepsPerHour);
            history::SweepBatch batch = sweep(SizeFleet, at, random);
            // About one outage per device and week, closed a few hours later.
            if (s == 0) {
                for (int n = 0; n < SizeFleet; ++n) {
                    if (!down[n] && random.bounded(24 * 7) == 0) {
                        down[n] = true;
                        ++outages;
                        batch.changes.append({keyOf(n), history::OutageChange::Kind::Opened, at});
                        batch.changes.append({keyOf(n), history::OutageChange::Kind::Reported, at});
                    } else if (down[n] && random.bounded(4) == 0) {
                        down[n] = false;
                        batch.changes.append({keyOf(n), history::OutageChange::Kind::Closed, at});
                    }
                }
            }
            if (!store.write(batch)) {
                std::fprintf(stderr, "write failed: %s\n", qPrintable(store.lastMessage()));
                return false;
            }
        }
    }
    const double fillS = timer.nsecsElapsed() / 1e9;
    store.close(); // the last connection folds the log into the file
    const double mb = QFileInfo(path).size() / 1e6;
    std::printf("file size, %d devices x 24 h x %d days (%d sweeps per hour, %lld outages): %.1f MB, "
                "%.1f bytes per hourly row (target <= 150 MB: %s; filled in %.0f s)\n",
                SizeFleet, SizeDays, sweepsPerHour, qlonglong(outages), mb,
                QFileInfo(path).size() / double(SizeFleet * 24 * SizeDays), verdict(mb <= 150), fillS);
    return true;
}

bool benchDeviceQuery(const QString &path, const QDateTime &end)
{
    QElapsedTimer openTimer;
    openTimer.start();
    history::HistoryReader reader;
    if (!reader.open(path)) {
        std::fprintf(stderr, "reader: %s\n", qPrintable(reader.errorText()));
        return false;
    }
    const double openMs = openTimer.nsecsElapsed() / 1e6;
    QList<double> times;
    qsizetype hours = 0, outages = 0;
    for (int n = 0; n < 50; ++n) {
        const history::DeviceKey key = keyOf((n * 397) % SizeFleet);
        QElapsedTimer timer;
        timer.start();
        const auto h = reader.hours(key, end.addDays(-30), end);
        const auto o = reader.outages(key, end.addDays(-30), end);
        times << timer.nsecsElapsed() / 1e6;
        hours = h.size();
        outages += o.size();
    }
    const Figures f = figures(times);
    std::printf(
        "one device's 30 days (hours() + outages(), %lld hours, %.1f outages on average), 50 devices: "
        "min %.2f, median %.2f, max %.2f ms (target <= 50 ms: %s; reader open %.1f ms)\n",
        qlonglong(hours), outages / 50.0, f.min, f.median, f.max, verdict(f.max <= 50), openMs);
    return true;
}

bool benchPrune(const QString &path, const QDateTime &end)
{
    QElapsedTimer openTimer;
    openTimer.start();
    history::HistoryStore store(QStringLiteral("bench-prune"));
    if (!store.open(path).ok)
        return false;
    std::printf("open of the 90-day file (integrity check, device cache): %.0f ms\n",
                openTimer.nsecsElapsed() / 1e6);
    QElapsedTimer timer;
    timer.start();
    const bool ok = store.prune(end.addDays(-(SizeDays - 1)));
    std::printf("prune of one day from the 90-day file: %.0f ms\n", timer.nsecsElapsed() / 1e6);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures the history file against its targets."));
    parser.addHelpOption();
    const QCommandLineOption hoursOption(QStringLiteral("hours"),
                                         QStringLiteral("Hours of history of the large fleet (default 24)."),
                                         QStringLiteral("n"), QStringLiteral("24"));
    const QCommandLineOption sweepsOption(QStringLiteral("sweeps-per-hour"),
                                          QStringLiteral("Sweeps per hour in the 90-day file (default 4)."),
                                          QStringLiteral("n"), QStringLiteral("4"));
    parser.addOption(hoursOption);
    parser.addOption(sweepsOption);
    parser.addPositionalArgument(
        QStringLiteral("folder"),
        QStringLiteral("Where the files go (default: a temporary folder, removed after)."));
    parser.process(app);
    const int hours = qMax(24, parser.value(hoursOption).toInt());
    const int sweepsPerHour = qMax(1, parser.value(sweepsOption).toInt());

    std::optional<QTemporaryDir> temporary;
    QString folder;
    if (!parser.positionalArguments().isEmpty()) {
        folder = parser.positionalArguments().first();
        QDir().mkpath(folder);
    } else {
        temporary.emplace();
        folder = temporary->path();
    }
    const QString large = QDir(folder).filePath(QStringLiteral("large.sqlite"));
    const QString sized = QDir(folder).filePath(QStringLiteral("ninety-days.sqlite"));
    for (const QString &file : {large, sized}) {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(file + suffix);
    }

    // History ending with the current hour, then sweeps within the next hour.
    const QDateTime now = topOfHour(QDateTime::currentDateTimeUtc());
    QDateTime end;
    const bool ok =
        benchHourSteps(large, now.addSecs(-3600 * qint64(hours - 1)), hours) &&
        benchSweepWrites(large, now.addSecs(3600)) && benchHoursSince(large, now.addSecs(3600 + 20 * 60)) &&
        benchFileSize(sized, sweepsPerHour, end) && benchDeviceQuery(sized, end) && benchPrune(sized, end);
    return ok ? 0 : 1;
}
