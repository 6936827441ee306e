// Loads the largest device table (32,767 devices) through the reader process several times and
// prints the load times. Usage: bench_inventory_load [runs] [reader]

#include "inventory/devicedatabase.h"
#include "inventory/mdbdeviceloader.h"

#include "jet4/databasewriter.h"
#include "jet4/devicedatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

// Writes a generated database into a temporary directory, opens it once, then loads it again for
// each run with the same loader and table. A failure to write, open or load ends the program with
// 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // toInt() gives 0 for text that is not a number, so "abc", "0" and "-3" all mean one run; at
    // least one time is needed for the median below.
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10;
    const QString reader = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(TELVAR_DEVICE_READER);
    constexpr int Devices = 32767;
    constexpr double TargetMs = 500;

    QTemporaryDir dir;
    const jet4::DeviceList list = jet4::generatedDevices(Devices, 0x7F000001);
    QString error;
    if (!dir.isValid() ||
        !jet4::writeDatabase(dir.filePath(QStringLiteral("Orvel.mdb")),
                             jet4::deviceDatabase(list.connections, list.recorders), &error)) {
        std::fprintf(stderr, "cannot write the database: %s\n", qPrintable(error));
        return 1;
    }
    inventory::DeviceDatabase environment;
    const inventory::DatabaseResult opened = environment.open(dir.path(), QString());
    if (!opened.ok) {
        std::fprintf(stderr, "cannot open the database: %s\n", qPrintable(opened.description));
        return 1;
    }

    inventory::DeviceTable table;
    inventory::MdbDeviceLoader loader(environment, table, reader);
    QList<double> times;
    for (int run = 0; run < runs; ++run) {
        QEventLoop loop;
        bool ok = false;
        QObject::connect(&loader, &inventory::DeviceLoader::finished, &loop, [&](bool result) {
            ok = result;
            loop.quit();
        });
        QObject::connect(&loader, &inventory::DeviceLoader::errorRaised, &loop,
                         [](int number, const QString &text) {
                             std::fprintf(stderr, "load failed: %d %s\n", number, qPrintable(text));
                         });
        QElapsedTimer timer;
        timer.start();
        loader.load();
        loop.exec();
        // Nanoseconds to milliseconds; the time covers load() and the event loop until the
        // finished signal ends it.
        times << timer.nsecsElapsed() / 1e6;
        // The handlers refer to this run's ok and loop, and the loader outlives both, so they are
        // detached before the next run connects its own.
        QObject::disconnect(&loader, nullptr, &loop, nullptr);
        // The table is reused, so an exact count catches rows left over from the previous run as
        // well as missing ones.
        if (!ok || table.Devices.size() != Devices) {
            std::fprintf(stderr, "run %d loaded %d devices\n", run + 1, int(table.Devices.size()));
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle values: 10 runs give index 5, the
    // sixth smallest.
    const double median = times.at(times.size() / 2);
    std::printf(
        "device load, %d devices, %d runs: min %.1f ms, median %.1f ms, max %.1f ms (target < %.0f ms: %s)\n",
        Devices, runs, times.first(), median, times.last(), TargetMs, median < TargetMs ? "met" : "MISSED");
    // A missed target is only printed; the exit code is still 0.
    return 0;
}
