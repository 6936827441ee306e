#pragma once

#include "readdatabase.h"

#include <optional>

// Reads every user table of an Access file with the npm package mdb-reader (run by node), an
// implementation independent of libmdb.
class NodeMdbReader
{
public:
    // Empty when node and the installed package are there; otherwise why the reader cannot run.
    static QString unavailableReason();
    enum class Scope {
        Everything,
        HeaderOnly, // password and creation date only; tables stay empty
    };
    static std::optional<ReadDatabase> read(const QString &path, QString *error,
                                            Scope scope = Scope::Everything);
};
