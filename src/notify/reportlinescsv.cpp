/*
 * Turns failure report lines into CSV text held in memory: one header row, then one row of six
 * columns per line.
 */
#include "notify/reportlinescsv.h"

#include "config/csvrow.h"
#include "notify/devicelinefields.h"

namespace notify {

QByteArray reportLinesCsv(const QStringList &lines)
{
    QByteArray out;
    // A first guess of 80 bytes a row, 304 for three lines; longer rows make the array grow.
    out.reserve(lines.size() * 80 + 64);
    config::appendCsvRow(out,
                         {QStringLiteral("Status"), QStringLiteral("Date/Time"), QStringLiteral("Address"),
                          QStringLiteral("Name"), QStringLiteral("MachNo"), QStringLiteral("Time ms")});
    for (const QString &line : lines) {
        const std::optional<DeviceLineFields> fields = deviceLineFields(line);
        if (!fields) {
            // The other five cells stay empty so that the row keeps the header's six columns.
            config::appendCsvRow(out, {QString(), QString(), QString(), line, QString(), QString()});
            continue;
        }
        config::appendCsvRow(out, {fields->status, fields->dateTime, fields->address, fields->name,
                                   fields->machNo, fields->roundTripMs});
    }
    return out;
}

} // namespace notify
