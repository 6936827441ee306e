#pragma once

#include "connection.h"
#include "databaseresult.h"

#include <QString>

namespace inventory {

// The data environment: the device database connection, open from start-up to the end of the
// run, and the device query that runs on it.
class DeviceDatabase
{
public:
    Connection Orvel;

    // The command text of the device query. The reader process carries out exactly this join;
    // it takes no query from outside.
    static QString DeviceIP();

    // The connection string for the database "Orvel.mdb" in appDir opened with password. It holds
    // the password: never log, show or pass it on.
    static QString ConnectionString(const QString &appDir, const QString &password);

    // Assembles the connection string, closes Orvel if it is open, and opens it again.
    DatabaseResult open(const QString &appDir, const QString &password);

    // The database file the device query reads; empty while Orvel is closed.
    QString databasePath() const { return Orvel.dataSource(); }
};

} // namespace inventory
