/*
 * Fetches the hourly figures and the outages of one device within a time span, using two
 * statements that are prepared once and bound anew for each call. prepare() has to succeed before
 * hours() or outages() can return rows. Both reset m_error first, so an empty list means "no rows"
 * just when error() is not valid. clear() destroys the statements and must run before their
 * connection is removed.
 */
#include "history/devicequeries.h"

#include "history/historytime.h"

namespace history {

bool DeviceQueries::prepare(const QSqlDatabase &db)
{
    clear();
    // CROSS JOIN keeps the device as the outer loop, so both are one seek on the device's key
    // followed by a range of its rows.
    // The counted hours and the ones still being counted never share an hour (see HistoryStore).
    QSqlQuery hours(db);
    // Forward-only spares Qt from keeping the rows already passed; it has to be set before the
    // statement is prepared.
    hours.setForwardOnly(true);
    if (!hours.prepare(
            QStringLiteral("SELECT h.hour, h.sent, h.answered, h.rtt_min, h.rtt_sum, h.rtt_max "
                           "FROM device d CROSS JOIN hourly h ON h.device_id = d.id "
                           "WHERE d.address = ? AND d.machno = ? AND h.hour BETWEEN ? AND ? "
                           "UNION ALL "
                           "SELECT c.hour, c.sent, c.answered, c.rtt_min, c.rtt_sum, c.rtt_max "
                           "FROM device d CROSS JOIN hourly_current c ON c.device_id = d.id "
                           "WHERE d.address = ? AND d.machno = ? AND c.hour BETWEEN ? AND ? ORDER BY 1"))) {
        m_error = hours.lastError();
        return false;
    }
    QSqlQuery outages(db);
    outages.setForwardOnly(true);
    if (!outages.prepare(QStringLiteral(
            "SELECT o.start, o.\"end\", o.reported FROM device d CROSS JOIN outage o ON o.device_id = d.id "
            "WHERE d.address = ? AND d.machno = ? AND o.start <= ? AND (o.\"end\" IS NULL OR o.\"end\" >= ?) "
            "ORDER BY o.start"))) {
        m_error = outages.lastError();
        return false;
    }
    // The members are filled once both statements are prepared, so a failure above leaves neither
    // of them usable instead of just one.
    m_hours.emplace(std::move(hours));
    m_outages.emplace(std::move(outages));
    return true;
}

void DeviceQueries::clear()
{
    m_hours.reset();
    m_outages.reset();
    m_error = QSqlError();
}

HourFigures DeviceQueries::hourFigures(const QSqlQuery &query, int first)
{
    HourFigures figures;
    figures.hourStart = timecode::fromHour(query.value(first).toLongLong());
    figures.sent = query.value(first + 1).toInt();
    figures.answered = query.value(first + 2).toInt();
    // Without answers there is no round trip to report: the minimum and maximum may be NULL and
    // the average would divide by zero, so the three figures keep their initial values.
    if (figures.answered > 0) {
        figures.rttMinMs = query.value(first + 3).toInt();
        // The table holds the sum, not the average; the integer division rounds down, so 100 ms
        // over 3 answers gives 33.
        figures.rttAvgMs = int(query.value(first + 4).toLongLong() / figures.answered);
        figures.rttMaxMs = query.value(first + 5).toInt();
    }
    return figures;
}

QList<HourFigures> DeviceQueries::hours(const DeviceKey &key, const QDateTime &from, const QDateTime &to)
{
    m_error = QSqlError();
    QList<HourFigures> result;
    if (!m_hours) {
        m_error = QSqlError(QStringLiteral("the history is not open"), QString(), QSqlError::ConnectionError);
        return result;
    }
    QSqlQuery &query = *m_hours;
    // Both halves of the UNION take the same four values: positions 0 to 3 serve hourly, 4 to 7
    // hourly_current.
    for (int table = 0; table < 2; ++table) {
        query.bindValue(4 * table, key.address);
        query.bindValue(4 * table + 1, int(key.machNo));
        query.bindValue(4 * table + 2, timecode::hour(from));
        query.bindValue(4 * table + 3, timecode::hour(to));
    }
    if (!query.exec()) {
        m_error = query.lastError();
        return result;
    }
    while (query.next())
        result.append(hourFigures(query, 0));
    if (query.lastError().isValid())
        m_error = query.lastError();
    // Ends the read but keeps the statement prepared; a SELECT left active could hold its read
    // lock on the file.
    query.finish();
    return result;
}

QList<Outage> DeviceQueries::outages(const DeviceKey &key, const QDateTime &from, const QDateTime &to)
{
    m_error = QSqlError();
    QList<Outage> result;
    if (!m_outages) {
        m_error = QSqlError(QStringLiteral("the history is not open"), QString(), QSqlError::ConnectionError);
        return result;
    }
    QSqlQuery &query = *m_outages;
    query.bindValue(0, key.address);
    query.bindValue(1, int(key.machNo));
    // The end of the span is bound first, since the statement compares it with the outage's start.
    // For a span of 100 to 200, an outage from 50 to 120 matches, while one from 50 to 90 ended
    // too early.
    query.bindValue(2, timecode::seconds(to));
    query.bindValue(3, timecode::seconds(from));
    if (!query.exec()) {
        m_error = query.lastError();
        return result;
    }
    while (query.next()) {
        Outage outage;
        outage.start = timecode::fromSeconds(query.value(0).toLongLong());
        // A NULL end marks an outage that is still open, so its end is left unset.
        if (!query.isNull(1))
            outage.end = timecode::fromSeconds(query.value(1).toLongLong());
        outage.reported = query.value(2).toInt() != 0;
        result.append(outage);
    }
    if (query.lastError().isValid())
        m_error = query.lastError();
    query.finish();
    return result;
}

} // namespace history
