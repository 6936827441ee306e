#include "history/historyschema.h"

#include <QSqlQuery>

namespace history {

namespace {

QString currentHours()
{
    return QStringLiteral("CREATE TABLE hourly_current(device_id INTEGER NOT NULL, hour INTEGER NOT NULL, "
                          "sent INTEGER NOT NULL, answered INTEGER NOT NULL, rtt_min INTEGER, "
                          "rtt_sum INTEGER NOT NULL DEFAULT 0, rtt_max INTEGER, "
                          "PRIMARY KEY(device_id, hour)) WITHOUT ROWID");
}

QString deviceHolds()
{
    return QStringLiteral("CREATE TABLE device_hold(address TEXT NOT NULL, machno INTEGER NOT NULL, "
                          "kind INTEGER NOT NULL, at INTEGER, until INTEGER, set_by TEXT, comment TEXT, "
                          "PRIMARY KEY(address, machno, kind))");
}

// "end" is an SQL keyword, so it is quoted wherever it is named.
QStringList fromEmpty()
{
    return {
        QStringLiteral("CREATE TABLE device(id INTEGER PRIMARY KEY, address TEXT NOT NULL, "
                       "machno INTEGER NOT NULL, name TEXT, UNIQUE(address, machno))"),
        QStringLiteral("CREATE TABLE outage(device_id INTEGER NOT NULL, start INTEGER NOT NULL, "
                       "\"end\" INTEGER, reported INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX outage_device ON outage(device_id, start)"),
        // Without rowid: the key is the row, so the largest table is not stored a second time as an index.
        QStringLiteral("CREATE TABLE hourly(device_id INTEGER NOT NULL, hour INTEGER NOT NULL, "
                       "sent INTEGER NOT NULL, answered INTEGER NOT NULL, rtt_min INTEGER, "
                       "rtt_sum INTEGER NOT NULL DEFAULT 0, rtt_max INTEGER, "
                       "PRIMARY KEY(device_id, hour)) WITHOUT ROWID"),
        currentHours(),
        deviceHolds(),
    };
}

QStringList fromVersion1()
{
    // Outages of a version 1 file were never marked as mailed; an open one counts as not yet
    // reported, so that an alert is repeated rather than lost.
    return {
        QStringLiteral("ALTER TABLE outage ADD COLUMN reported INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("CREATE INDEX outage_device ON outage(device_id, start)"),
        currentHours(),
        deviceHolds(),
    };
}

} // namespace

QStringList HistorySchema::upgradeStatements(int fromVersion)
{
    QStringList statements;
    if (fromVersion == 0)
        statements = fromEmpty();
    else if (fromVersion == 1)
        statements = fromVersion1();
    else if (fromVersion == 2)
        statements = {deviceHolds()};
    else if (fromVersion != CurrentVersion)
        return {};
    statements << QStringLiteral("PRAGMA user_version = %1").arg(CurrentVersion);
    return statements;
}

bool HistorySchema::upgrade(QSqlDatabase &db, int fromVersion, QSqlError *error)
{
    const QStringList statements = upgradeStatements(fromVersion);
    if (statements.isEmpty()) {
        *error = QSqlError(QStringLiteral("no upgrade from history format %1").arg(fromVersion), QString(),
                           QSqlError::UnknownError);
        return false;
    }
    QSqlQuery query(db);
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            *error = query.lastError();
            return false;
        }
    }
    return true;
}

} // namespace history
