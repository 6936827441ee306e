#pragma once

#include <QString>

namespace inventory {

// Outcome of a database operation: on failure the error number and description the user sees.
struct DatabaseResult
{
    bool ok = true;
    int errorNumber = 0;
    QString description;

    static DatabaseResult success() { return {}; }
    static DatabaseResult failure(int number, const QString &text) { return {false, number, text}; }
};

} // namespace inventory
