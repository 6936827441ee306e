// Outage benchmark, inside scripts/outage-rig.sh with 30 sites (bench/outage/run.sh): 30 /24s of
// D devices (default 250), each behind a site router of its own, link K (default 7) cut. Per run:
//   - the sweep alone (real engine and sweep over the whole table);
//   - the sweep and then the outage summary's trace, as the scan cycle runs them;
//   - fping -c1 -t1000 -i0 on the same devices, for scale.
// Prints the medians and the summary lines, and fails when the lines are not the expected one.
#include "monitor/outagetrace.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "probe/icmpechoengine_linux.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Sites = 30;

bool setLink(const char *state, int site)
{
    const QStringList command = qEnvironmentVariable("RIG_LINK").split(u' ', Qt::SkipEmptyParts);
    if (command.isEmpty())
        return false;
    QProcess process;
    process.start(command.first(), command.mid(1) << QString::fromLatin1(state) << QString::number(site));
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One sweep over the table; with `trace`, the trace follows it. Returns the wall time in ms.
double sweepOnce(probe::IcmpEchoEngine &engine, inventory::DeviceTable &table, monitor::OutageTrace *trace,
                 QStringList &lines)
{
    probe::DeviceLog log;
    log.setEchoStream(nullptr);
    probe::DeviceSweep sweep(engine, table, log);
    QEventLoop loop;
    QElapsedTimer timer;
    QObject::connect(&sweep, &probe::DeviceSweep::finished, &loop, [&](bool) {
        if (!trace || !trace->start(sweep.outcomes(), 8))
            loop.quit();
    });
    if (trace)
        QObject::connect(trace, &monitor::OutageTrace::finished, &loop, &QEventLoop::quit);
    timer.start();
    sweep.start();
    loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (trace) {
        QObject::disconnect(trace, nullptr, &loop, nullptr);
        lines = trace->lines();
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("TELVAR_RIG_KIND") != QStringLiteral("outage")) {
        std::fprintf(stderr, "run inside scripts/outage-rig.sh (bench/outage/run.sh)\n");
        return 2;
    }
    int runs = 3, devices = 250, cut = 7;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QStringLiteral("--runs"))
            runs = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QStringLiteral("--devices"))
            devices = std::clamp(args.at(i + 1).toInt(), 8, 254);
        else if (args.at(i) == QStringLiteral("--cut"))
            cut = std::clamp(args.at(i + 1).toInt(), 1, Sites);
    }
    inventory::DeviceTable table;
    QTemporaryFile targets;
    if (!targets.open())
        return 1;
    for (int site = 1; site <= Sites; ++site) {
        for (int d = 1; d <= devices; ++d) {
            const QString address = QStringLiteral("198.19.%1.%2").arg(site).arg(d);
            table.Devices.append({address, QStringLiteral("Clock"), qint16(site * 1000 + d), {}});
            targets.write(address.toLatin1() + '\n');
        }
    }
    targets.flush();
    if (!setLink("down", cut)) {
        std::fprintf(stderr, "cannot cut link %d\n", cut);
        return 1;
    }
    probe::IcmpEchoEngine engine;
    monitor::OutageTrace trace;
    std::vector<double> alone, traced, fping;
    QStringList lines;
    for (int run = 0; run < runs; ++run) {
        QStringList none;
        alone.push_back(sweepOnce(engine, table, nullptr, none));
        traced.push_back(sweepOnce(engine, table, &trace, lines));
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.setStandardInputFile(targets.fileName());
        process.start(QStringLiteral("fping"), {QStringLiteral("-q"), QStringLiteral("-c1"),
                                                QStringLiteral("-t1000"), QStringLiteral("-i0")});
        process.waitForFinished(60000);
        fping.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    setLink("up", cut);
    const QString expected =
        QStringLiteral("Outage: 198.19.%1.0/24 - %2 of %2 devices silent; the path ends after "
                       "198.18.0.254 (hop 1)")
            .arg(cut)
            .arg(devices);
    std::printf("%d sites x %d devices, link %d cut, %d runs (medians)\n", Sites, devices, cut, runs);
    std::printf("  fping -c1 -t1000 -i0        %8.1f ms\n", median(fping));
    std::printf("  sweep alone                 %8.1f ms\n", median(alone));
    std::printf("  sweep + trace               %8.1f ms\n", median(traced));
    std::printf("  trace costs                 %8.1f ms (target: at most 1000)\n",
                median(traced) - median(alone));
    for (const QString &line : std::as_const(lines))
        std::printf("  | %s\n", qPrintable(line));
    const bool correct = lines == QStringList{expected};
    std::printf("  summary lines %s\n", correct ? "correct" : "WRONG");
    return correct ? 0 : 1;
}
