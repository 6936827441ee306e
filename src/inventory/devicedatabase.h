#pragma once

#include "connection.h"
#include "databaseresult.h"

#include <QString>

namespace inventory {

// The device database "Orvel.mdb" of the application folder, open from start-up to the end of the
// run.
class DeviceDatabase
{
public:
    // Opens the database in appDir with password (closing it first if it is open). The password
    // is only checked: never log, show or pass it on.
    DatabaseResult open(const QString &appDir, const QString &password);

    bool isOpen() const { return m_connection.isOpen(); }
    // The database file the device query reads; empty while the database is closed.
    QString databasePath() const { return m_connection.dataSource(); }

private:
    Connection m_connection;
};

} // namespace inventory
