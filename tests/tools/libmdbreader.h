#pragma once

#include "readdatabase.h"

#include <optional>

// Reads every user table of an Access file with mdbtools' libmdb, telling Null from empty text
// by the row's null mask.
class LibMdbReader
{
public:
    static std::optional<ReadDatabase> read(const QString &path, QString *error);
};
