/*
 * Opens the history file read-only on a connection of its own and answers queries about hours,
 * outages and holds. open() checks that the file exists, connects, compares the format version and
 * prepares the statements; once the connection is added, a failure goes through close(). Hours and
 * outages run through the prepared statements, while holds() reads from the connection directly.
 * Each query rewrites m_error, so errorText() speaks of the latest call.
 */
#include "history/historyreader.h"

#include "history/historyschema.h"
#include "history/holdquery.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace history {

namespace {

QString nextConnectionName()
{
    // Qt finds connections by name, and adding a name in use replaces the earlier connection. The
    // atomic counter keeps the names apart even when readers are created on different threads.
    static std::atomic<int> counter{0};
    return QStringLiteral("telvar-history-reader-%1").arg(++counter);
}

QString describe(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

} // namespace

HistoryReader::HistoryReader() : m_connectionName(nextConnectionName()) {}

HistoryReader::~HistoryReader()
{
    close();
}

void HistoryReader::close()
{
    // The order matters: removeDatabase() expects that no statement and no QSqlDatabase object
    // still uses the connection, so the queries and m_db are let go first.
    m_queries.clear();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
    m_open = false;
}

bool HistoryReader::open(const QString &path)
{
    close();
    m_error.clear();
    // Opening a missing file would create an empty one; the writer alone makes the file.
    if (!QFileInfo(path).isFile()) {
        m_error = QStringLiteral("there is no history file '%1' yet").arg(path);
        return false;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
    if (!m_db.open()) {
        m_error = describe(m_db.lastError());
        close();
        return false;
    }
    int version = -1;
    {
        // The enclosing block destroys this query before close() can remove its connection.
        QSqlQuery query(m_db);
        if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
            version = query.value(0).toInt();
        else
            m_error = describe(query.lastError());
    }
    if (version != HistorySchema::CurrentVersion) {
        // A version still at -1 could not be read, and the query's own error text stays. An older
        // format is refused too, as a read-only connection cannot upgrade it.
        if (version >= 0)
            m_error = QStringLiteral("the history file '%1' has format %2, not %3")
                          .arg(path)
                          .arg(version)
                          .arg(HistorySchema::CurrentVersion);
        close();
        return false;
    }
    if (!m_queries.prepare(m_db)) {
        // The text is taken before close(), which clears the error held in m_queries.
        m_error = describe(m_queries.error());
        close();
        return false;
    }
    m_open = true;
    return true;
}

QList<HourFigures> HistoryReader::hours(const DeviceKey &key, const QDateTime &from, const QDateTime &to)
{
    const QList<HourFigures> result = m_queries.hours(key, from, to);
    m_error = m_queries.error().isValid() ? describe(m_queries.error()) : QString();
    return result;
}

QList<Outage> HistoryReader::outages(const DeviceKey &key, const QDateTime &from, const QDateTime &to)
{
    const QList<Outage> result = m_queries.outages(key, from, to);
    m_error = m_queries.error().isValid() ? describe(m_queries.error()) : QString();
    return result;
}

QList<DeviceHold> HistoryReader::holds()
{
    QSqlError error;
    const QList<DeviceHold> result = readHolds(m_db, &error);
    m_error = error.isValid() ? describe(error) : QString();
    return result;
}

} // namespace history
