/*
 * Reads the device_hold table in one pass and turns its rows into DeviceHold values. The caller's
 * error is cleared first and set on failure, which is how an empty table differs from a failed
 * read.
 */
#include "history/holdquery.h"

#include "history/historytime.h"

#include <QSqlQuery>
#include <QVariant>

namespace history {

QList<DeviceHold> readHolds(const QSqlDatabase &db, QSqlError *error)
{
    QList<DeviceHold> result;
    *error = QSqlError();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("SELECT address, machno, kind, at, until, set_by, comment FROM device_hold "
                           "ORDER BY address, machno, kind"))) {
        *error = query.lastError();
        return result;
    }
    while (query.next()) {
        const int kind = query.value(2).toInt();
        // Checked before the cast below, which would turn a 3 into a Kind that has no name.
        if (kind != int(DeviceHold::Kind::Mute) && kind != int(DeviceHold::Kind::Acknowledgement))
            continue;
        DeviceHold hold;
        hold.key = DeviceKey{query.value(0).toString(), qint16(query.value(1).toInt())};
        hold.kind = DeviceHold::Kind(kind);
        if (!query.value(3).isNull())
            hold.at = timecode::fromSeconds(query.value(3).toLongLong());
        // NULL must leave the time invalid; converted, it would read as 0, the start of 1970.
        if (!query.value(4).isNull())
            hold.until = timecode::fromSeconds(query.value(4).toLongLong());
        hold.by = query.value(5).toString();
        hold.comment = query.value(6).toString();
        result.append(hold);
    }
    // next() returns false at the end and on an error alike, so the error is checked here and a
    // partial list dropped.
    if (query.lastError().isValid()) {
        *error = query.lastError();
        result.clear();
    }
    return result;
}

} // namespace history
