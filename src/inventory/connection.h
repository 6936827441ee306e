#pragma once

#include "databaseresult.h"

#include <QString>

namespace inventory {

// The connection to the device database. Opening checks that the file exists, is a Jet 4
// database and accepts the password; the rows are read later by the reader process, which is
// never given the password. The password is only checked here: it is not kept, and never handed
// to a log, a message, a process argument or the environment.
class Connection
{
public:
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const { return m_open; }

    // Closes the connection, then opens it on the database file at path. The files know only the
    // user "Admin" without a login password; password is the database password.
    DatabaseResult open(const QString &path, const QString &password);
    void close();

    // The database file of an open connection; empty while closed.
    QString dataSource() const { return m_open ? m_dataSource : QString(); }

private:
    QString m_dataSource;
    bool m_open = false;
};

} // namespace inventory
