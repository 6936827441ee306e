#pragma once

#include "common/testfiles.h"
#include "history/historytypes.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariantList>

// Helpers shared by the history tests: batches, and a look at the file that goes around the
// library through a connection of its own.
namespace historytest {

inline QDateTime utc(int year, int month, int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

inline history::EchoSample echo(const history::DeviceKey &key, const QString &name, bool answered, int rttMs,
                                const QDateTime &at)
{
    return history::EchoSample{key, name, answered, rttMs, at};
}

inline history::OutageChange change(const history::DeviceKey &key, history::OutageChange::Kind kind,
                                    const QDateTime &at)
{
    return history::OutageChange{key, kind, at};
}

inline history::SweepBatch batch(const QDateTime &end, const QList<history::EchoSample> &samples,
                                 const QList<history::OutageChange> &changes = {})
{
    return history::SweepBatch{end, samples, changes};
}

// One sweep of `devices` devices at `at`, every one answering after `rttMs` ms.
inline history::SweepBatch fleetSweep(int devices, const QDateTime &at, int rttMs = 10)
{
    history::SweepBatch sweep{at, {}, {}};
    for (int n = 0; n < devices; ++n) {
        sweep.samples.append(echo({QStringLiteral("127.0.%1.%2").arg(n / 250).arg(n % 250 + 1), 1},
                                  QStringLiteral("Recorder %1").arg(n), true, rttMs, at));
    }
    return sweep;
}

// Runs statements on a connection of its own and returns the first column of every row of the
// last one. `error` (when given) receives the text of the first failure, which ends the run.
inline QVariantList sql(const QString &path, const QStringList &statements, bool readOnly = true,
                        QString *error = nullptr)
{
    static int connections = 0;
    const QString name = QStringLiteral("historytest-%1").arg(++connections);
    QVariantList rows;
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (readOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery query(db);
            for (const QString &statement : statements) {
                rows.clear();
                if (!query.exec(statement)) {
                    failure = statement + QStringLiteral(": ") + query.lastError().text();
                    break;
                }
                while (query.next())
                    rows << query.value(0);
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (error)
        *error = failure;
    return rows;
}

// Makes a file by hand; the text of the first failure, empty when all went well.
inline QString make(const QString &path, const QStringList &statements)
{
    QString error;
    sql(path, statements, false, &error);
    return error;
}

inline QVariant sqlValue(const QString &path, const QString &statement)
{
    const QVariantList rows = sql(path, {statement});
    return rows.isEmpty() ? QVariant() : rows.first();
}

using testfiles::readFile;
using testfiles::writeFile;

// The names in `folder`, sorted; shows what a failed open left behind.
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace historytest
