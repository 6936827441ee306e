#include "notify/reportmerge.h"

#include "notify/devicelinefields.h"

#include <QSet>

namespace notify {

QString deviceKeyOf(const QString &line)
{
    const std::optional<DeviceLineFields> fields = deviceLineFields(line);
    if (!fields)
        return QStringLiteral("line\x1f") + line;
    return QStringLiteral("device\x1f") + fields->address + u'\x1f' + fields->machNo;
}

QStringList reportLines(const QString &body)
{
    // Each line is copied once at its own size: a big outage's report has tens of thousands.
    QStringList lines;
    forEachReportLine(body, [&lines](QStringView line) { lines.append(line.toString()); });
    return lines;
}

bool isOutageLine(QStringView line)
{
    return line.startsWith(u"Outage: ");
}

QStringList mergeReportLines(const QList<QStringList> &newestFirst)
{
    QStringList merged;
    QSet<QString> seen;
    for (qsizetype report = 0; report < newestFirst.size(); ++report) {
        for (const QString &line : newestFirst.at(report)) {
            // Where the network broke is told by the newest sweep; an older one's word on it is
            // stale, and two of them would contradict each other.
            if (report > 0 && isOutageLine(line))
                continue;
            const QString key = deviceKeyOf(line);
            if (seen.contains(key))
                continue;
            seen.insert(key);
            merged.append(line);
        }
    }
    return merged;
}

QString replacesLine(int reports, const QDateTime &since)
{
    const QString when = since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (reports == 1)
        return QStringLiteral("This report replaces 1 earlier report that could not be sent since %1.")
            .arg(when);
    return QStringLiteral("This report replaces %1 earlier reports that could not be sent since %2.")
        .arg(reports)
        .arg(when);
}

QString mergedReportBody(const QStringList &lines, int reports, const QDateTime &since)
{
    static const QString crlf = QStringLiteral("\r\n");
    QString body;
    for (const QString &line : lines)
        body += line + crlf;
    body += replacesLine(reports, since) + crlf;
    return body;
}

} // namespace notify
