#pragma once

#include "history/historytypes.h"

#include <QSqlError>

namespace history {

// What an SQLite error means for the history: which kind of problem it is and the text for it.
struct SqliteFailure
{
    OpenResult::Problem problem = OpenResult::Other;
    QString message;

    static SqliteFailure from(const QSqlError &error);
    // The primary SQLite result code of an error (extended codes folded), 0 when there is none.
    static int primaryCode(const QSqlError &error);
};

} // namespace history
