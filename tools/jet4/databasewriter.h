#pragma once

#include "jet4/database.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace jet4 {

// Builds the complete file image of a Jet 4 database holding db's tables (no indexes, no system
// tables besides the catalog). Returns std::nullopt and sets *error (if given) when db breaks a
// format limit or a value does not fit its column.
std::optional<QByteArray> buildDatabase(const Database &db, QString *error = nullptr);

// buildDatabase() and write the image to path atomically (a temporary file renamed over path).
bool writeDatabase(const QString &path, const Database &db, QString *error = nullptr);

} // namespace jet4
