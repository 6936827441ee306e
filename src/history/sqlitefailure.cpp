/*
 * Sorts SQLite errors into the problems the history knows, keeping the database's own text as the
 * message. The sorting works on the primary result code, so the variants of an error are treated
 * alike.
 */
#include "history/sqlitefailure.h"

namespace history {

namespace {

// Primary result codes of SQLite (sqlite3.h); the driver reports them as its native error code.
constexpr int SqlitePerm = 3;
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;
constexpr int SqliteReadOnly = 8;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteFull = 13;
constexpr int SqliteCantOpen = 14;
constexpr int SqliteAuth = 23;
constexpr int SqliteNotADb = 26;

} // namespace

int SqliteFailure::primaryCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // The low byte of an extended code is the primary one: 261 & 0xff is 5, busy, and so Locked. A
    // code that is not a number gives 0, which ends as Other.
    return ok ? (code & 0xff) : 0;
}

SqliteFailure SqliteFailure::from(const QSqlError &error)
{
    SqliteFailure failure;
    // The database's text comes first; the general text stands in when it is empty.
    failure.message = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    switch (primaryCode(error)) {
    case SqliteBusy:
    case SqliteLocked:
        failure.problem = OpenResult::Locked;
        break;
    case SqlitePerm:
    case SqliteReadOnly:
    case SqliteAuth:
    case SqliteCantOpen:
        failure.problem = OpenResult::Unwritable;
        break;
    case SqliteFull:
        failure.problem = OpenResult::DiskFull;
        break;
    case SqliteCorrupt:
    case SqliteNotADb:
        failure.problem = OpenResult::Damaged;
        break;
    default:
        failure.problem = OpenResult::Other;
        break;
    }
    return failure;
}

} // namespace history
