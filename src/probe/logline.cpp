#include "probe/logline.h"

namespace probe {

namespace {

bool isBlank(QChar c)
{
    return c.isSpace() || c == QChar(0x202f) || c == QChar(0x00a0);
}

// Drops a bracket pair that only held the zone, e.g. "(t)".
void dropEmptyBrackets(QString &format)
{
    static const QString pairs[] = {QStringLiteral("()"), QStringLiteral("[]")};
    for (const QString &pair : pairs)
        format.remove(pair);
}

} // namespace

QString logTimeFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    result.reserve(format.size());
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            result.append(c);
            continue;
        }
        if (!quoted && c == u't') {
            // Blanks that only separated the zone from the rest go with it.
            while (!result.isEmpty() && isBlank(result.back()))
                result.chop(1);
            continue;
        }
        result.append(c);
    }
    dropEmptyBrackets(result);
    while (!result.isEmpty() && isBlank(result.back()))
        result.chop(1);
    while (!result.isEmpty() && isBlank(result.front()))
        result.remove(0, 1);
    return result;
}

QString dateTimeText(const QDateTime &when, const QLocale &locale)
{
    const QString date = locale.toString(when.date(), QLocale::ShortFormat);
    const QTime time = when.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return date;
    return date + u' ' + locale.toString(time, logTimeFormat(locale));
}

QString deviceLogLine(bool answered, const QDateTime &when, const QString &address, const QString &name,
                      qint16 machNo, qint32 roundTripMs, const QLocale &locale)
{
    return (answered ? QStringLiteral("OK- ") : QStringLiteral("ER- ")) + QStringLiteral("Date/Time: ") +
           dateTimeText(when, locale) + QStringLiteral(", IP: ") + address + QStringLiteral(" (") + name +
           u'/' + QString::number(machNo) + u')' + QStringLiteral(", Time : ") +
           QString::number(roundTripMs) + QStringLiteral(" ms");
}

} // namespace probe
