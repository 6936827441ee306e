#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

namespace history {

// The tables of the history file and the steps that bring an older file up to date. The version
// is kept in PRAGMA user_version:
//   0  a new, empty file;
//   1  device, outage(device_id, start, end), hourly; outages had no "reported" mark and no index;
//   2  outage.reported (the outage was mailed), an index on outage(device_id, start), and
//      hourly_current for the hours still being counted;
//   3  device_hold: the mutes and acknowledgements in force, by address and machine number (not
//      by device row, which the pruning removes once nothing else refers to it).
//
// hourly is ordered by device, so that one device's month is one range of the file. Counting
// every sweep straight into it would touch one page per device per sweep (each device's newest
// hour sits on a page of its own once its history is long), which is megabytes of log per sweep.
// The sweeps count into hourly_current instead, a table of one or two hours that stays small, and
// an hour moves into hourly once the sweeps have left it.
class HistorySchema
{
public:
    static constexpr int CurrentVersion = 3;

    // Statements that take a file of fromVersion (0 .. CurrentVersion - 1) to CurrentVersion, user_version
    // included. The caller runs them inside one transaction.
    static QStringList upgradeStatements(int fromVersion);

    // Runs upgradeStatements(fromVersion) on db; stops at the first failure.
    static bool upgrade(QSqlDatabase &db, int fromVersion, QSqlError *error);
};

} // namespace history
