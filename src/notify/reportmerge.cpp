#include "notify/reportmerge.h"

#include <QSet>

namespace notify {

QString deviceKeyOf(const QString &line)
{
    static const QString ipField = QStringLiteral(", IP: ");
    static const QString nameOpen = QStringLiteral(" (");
    static const QString timeField = QStringLiteral("), Time : ");
    const auto ownKey = [&line]() -> QString { return QStringLiteral("line\x1f") + line; };

    const qsizetype ip = line.indexOf(ipField);
    if (ip < 0)
        return ownKey();
    const qsizetype addressStart = ip + ipField.size();
    const qsizetype addressEnd = line.indexOf(nameOpen, addressStart);
    const qsizetype time = line.lastIndexOf(timeField);
    if (addressEnd < 0 || time < addressEnd)
        return ownKey();
    const qsizetype slash = line.lastIndexOf(u'/', time - 1);
    if (slash < addressEnd)
        return ownKey();
    const QString machNo = line.mid(slash + 1, time - slash - 1);
    // Machine numbers are 16-bit signed values, so a minus sign may lead.
    const QStringView digits = QStringView(machNo).mid(machNo.startsWith(u'-') ? 1 : 0);
    if (digits.isEmpty())
        return ownKey();
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return ownKey();
    }
    return QStringLiteral("device\x1f") + line.mid(addressStart, addressEnd - addressStart) + u'\x1f' +
           machNo;
}

QStringList reportLines(const QString &body)
{
    QStringList lines;
    for (QString line : body.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

QStringList mergeReportLines(const QList<QStringList> &newestFirst)
{
    QStringList merged;
    QSet<QString> seen;
    for (const QStringList &report : newestFirst) {
        for (const QString &line : report) {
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
