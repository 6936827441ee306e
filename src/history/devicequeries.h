#pragma once

#include "history/historytypes.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <optional>

namespace history {

// The two questions the device window asks about one device, as prepared statements that are
// kept for the life of the connection. Shared by the store and the read-only reader.
class DeviceQueries
{
public:
    // Prepares the statements on db; false with error() set when the file lacks the tables.
    bool prepare(const QSqlDatabase &db);
    void clear();

    // The hours from the one that holds `from` up to the one that holds `to`, oldest first.
    // Empty and error() set on failure.
    QList<HourFigures> hours(const DeviceKey &key, const QDateTime &from, const QDateTime &to);
    // The outages that overlap [from, to] (an open one lasts until now), oldest first.
    QList<Outage> outages(const DeviceKey &key, const QDateTime &from, const QDateTime &to);

    QSqlError error() const { return m_error; }

    // Converts the columns hour, sent, answered, rtt_min, rtt_sum, rtt_max starting at `first`.
    static HourFigures hourFigures(const QSqlQuery &query, int first);

private:
    std::optional<QSqlQuery> m_hours;
    std::optional<QSqlQuery> m_outages;
    QSqlError m_error;
};

} // namespace history
