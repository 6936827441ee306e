/*
 * Cuts a failure report that lists too many devices and puts the full device list into a CSV
 * attachment. A first pass marks and counts the device lines, which decides whether anything is
 * cut; a second rebuilds the body from those marks.
 */
#include "notify/stormmail.h"

#include "notify/devicelinefields.h"
#include "notify/reportlinescsv.h"
#include "notify/reportmerge.h"

namespace notify {

StormMail stormMail(const QString &body, int threshold, const QDateTime &date)
{
    if (threshold <= 0)
        return {body, {}};
    const QStringList lines = reportLines(body);
    QList<bool> isDevice;
    isDevice.reserve(lines.size());
    QStringList deviceLines;
    for (const QString &line : lines) {
        isDevice.append(deviceLineFields(line).has_value());
        if (isDevice.last())
            deviceLines.append(line);
    }
    // A report exactly at the threshold still goes out whole, so the number left out below is at
    // least 1.
    if (deviceLines.size() <= threshold)
        return {body, {}};

    MailAttachment csv;
    csv.fileName =
        QStringLiteral("silent-devices-%1.csv").arg(date.toString(QStringLiteral("yyyyMMdd-HHmm")));
    csv.mediaType = "text/csv; charset=UTF-8; header=present";
    csv.data = reportLinesCsv(deviceLines);

    static const QString crlf = QStringLiteral("\r\n");
    QString shortened;
    qsizetype shown = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (!isDevice.at(i)) {
            shortened += line + crlf;
            continue;
        }
        if (shown < threshold) {
            shortened += line + crlf;
        } else if (shown == threshold) {
            // With threshold 3 and 10 device lines, the first three are kept, the fourth becomes
            // "and 7 more, all 10", and the rest add nothing.
            shortened += QStringLiteral("\u2026 and %1 more, all %2 are in the attached file %3")
                             .arg(deviceLines.size() - threshold)
                             .arg(deviceLines.size())
                             .arg(csv.fileName) +
                         crlf;
        }
        ++shown;
    }
    return {shortened, {csv}};
}

} // namespace notify
