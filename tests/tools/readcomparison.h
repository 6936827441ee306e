#pragma once

#include "readdatabase.h"

#include "jet4/database.h"

enum class ReaderKind {
    LibMdb,
    MdbReader,
};

// The first difference between what was written and what a reader found, or an empty string.
// Table order, column names and types, the stated row count and every cell (Null vs empty text
// included) must match. libmdb cannot return characters outside the BMP; for it each UTF-16
// surrogate is expected back as "?".
QString readDifference(const jet4::Database &written, const ReadDatabase &read, ReaderKind reader);
