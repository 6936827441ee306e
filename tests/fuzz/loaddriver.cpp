// Runs the agent's device loader (the real reader process) over each file named on the command
// line, one after the other, as the agent would load its Orvel.mdb, and prints one line per file:
//   <file> TAB ok|failed TAB <devices> TAB <error number> TAB <description>
// A load that does not finish (the loader's own time limit plus a margin) is printed as "hang"
// and ends the driver with exit code 3. Used by mdb_harness.py on mutated database files.
//
//   telvar-load-driver <reader> <work-folder> <time-limit-ms> <file>...

#include "inventory/devicedatabase.h"
#include "inventory/devicetable.h"
#include "inventory/mdbdeviceloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

struct Outcome
{
    enum Kind { Pending, Finished, Hung } kind = Pending;
    bool ok = false;
    int errors = 0;
    int number = 0;
    QString description;
};

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: telvar-load-driver <reader> <work-folder> <time-limit-ms> <file>...\n");
        return 64;
    }
    const QString reader = args[1];
    const QDir work(args[2]);
    const int limitMs = args[3].toInt();
    const QString target = work.filePath(QStringLiteral("Orvel.mdb"));

    int exitCode = 0;
    for (qsizetype i = 4; i < args.size(); ++i) {
        const QString &file = args[i];
        QFile::remove(target);
        if (!QFile::copy(file, target)) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(file));
            return 64;
        }
        inventory::DeviceDatabase environment;
        inventory::DeviceTable table;
        Outcome outcome;
        const inventory::DatabaseResult opened = environment.open(work.path(), QString());
        if (!opened.ok) {
            // The header check fails before the reader is started: a failed load as well.
            outcome = {Outcome::Finished, false, 1, opened.errorNumber, opened.description};
        } else {
            inventory::MdbDeviceLoader loader(environment, table, reader);
            loader.setTimeLimit(limitMs);
            QObject::connect(&loader, &inventory::DeviceLoader::errorRaised, &loader,
                             [&outcome](int number, const QString &description) {
                                 ++outcome.errors;
                                 outcome.number = number;
                                 outcome.description = description;
                             });
            QTimer watchdog;
            watchdog.setSingleShot(true);
            QObject::connect(&loader, &inventory::DeviceLoader::finished, &application, [&](bool ok) {
                outcome.kind = Outcome::Finished;
                outcome.ok = ok;
                watchdog.stop();
                QCoreApplication::exit(0);
            });
            QObject::connect(&watchdog, &QTimer::timeout, &application, [&] {
                outcome.kind = Outcome::Hung;
                QCoreApplication::exit(0);
            });
            watchdog.start(limitMs + 5000);
            loader.load();
            QCoreApplication::exec();
        }
        // A failed load must say why, exactly once; a successful one says nothing.
        const bool consistent =
            outcome.ok ? outcome.errors == 0 : outcome.errors == 1 && !outcome.description.isEmpty();
        const char *kind = outcome.kind == Outcome::Hung ? "hang"
                           : !consistent                 ? "inconsistent"
                           : outcome.ok                  ? "ok"
                                                         : "failed";
        std::printf("%s\t%s\t%d\t%d\t%s\n", qPrintable(file), kind, int(table.Devices.size()), outcome.number,
                    qPrintable(oneLine(outcome.description)));
        std::fflush(stdout);
        if (outcome.kind == Outcome::Hung || !consistent) {
            exitCode = 3;
            break;
        }
    }
    return exitCode;
}
