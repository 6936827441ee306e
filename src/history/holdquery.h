#pragma once

#include "history/historytypes.h"

#include <QSqlDatabase>
#include <QSqlError>

namespace history {

// The mutes and acknowledgements in force, for the store and the read-only reader alike.
// Rows of a kind this agent does not know are left out. On failure `error` is set and the
// result empty.
QList<DeviceHold> readHolds(const QSqlDatabase &db, QSqlError *error);

} // namespace history
