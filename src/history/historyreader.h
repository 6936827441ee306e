#pragma once

#include "history/devicequeries.h"
#include "history/historytypes.h"

#include <QSqlDatabase>

namespace history {

// A read-only view of the history file for the thread that creates it (the device window's
// charts read it on the GUI thread). It never creates, upgrades or changes the file; the
// writer's thread keeps writing meanwhile.
class HistoryReader
{
public:
    HistoryReader();
    ~HistoryReader();
    HistoryReader(const HistoryReader &) = delete;
    HistoryReader &operator=(const HistoryReader &) = delete;

    // False with errorText() when there is no history file yet or it is not a current one.
    bool open(const QString &path);
    void close();
    bool isOpen() const { return m_open; }
    QString errorText() const { return m_error; }

    // As HistoryStore::hours() and outages(); empty with errorText() set on failure.
    QList<HourFigures> hours(const DeviceKey &key, const QDateTime &from, const QDateTime &to);
    QList<Outage> outages(const DeviceKey &key, const QDateTime &from, const QDateTime &to);
    // The mutes and acknowledgements in force.
    QList<DeviceHold> holds();

private:
    QString m_connectionName;
    QSqlDatabase m_db;
    DeviceQueries m_queries;
    bool m_open = false;
    QString m_error;
};

} // namespace history
