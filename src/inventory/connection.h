#pragma once

#include "databaseresult.h"

#include <QString>

namespace inventory {

// The connection to the device database. Its connection string holds the database password, so
// it is kept here only and never handed to a log, a message, a process argument or the
// environment. Opening checks that the file exists, is a Jet 4 database and accepts the
// password; the rows are read later by the reader process, which is never given the password.
class Connection
{
public:
    enum ObjectState { adStateClosed = 0, adStateOpen = 1 };

    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void setConnectionString(const QString &connectionString);
    ObjectState State() const { return m_state; }

    // User ID and password of the login are not used: the files know only the user "Admin"
    // without a password.
    DatabaseResult Open();
    void Close();

    // The database file of an open connection; empty while closed.
    QString dataSource() const { return m_state == adStateOpen ? m_dataSource : QString(); }

private:
    QString m_connectionString;
    QString m_dataSource;
    ObjectState m_state = adStateClosed;
};

} // namespace inventory
