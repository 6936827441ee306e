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
    // A sweep stamps thousands of lines within the same few seconds; formatting (and working out
    // the format) again for each of them took a good part of a line's cost. The last text is kept
    // per thread and reused while the locale, the date and the time to the second (to the
    // millisecond where the format shows milliseconds) stay the same.
    struct Last
    {
        QLocale locale;
        QString format;
        bool showsMs = false;
        QDate date;
        QTime time;
        QString text;
    };
    thread_local Last last{QLocale::c(), QString(), false, QDate(), QTime(), QString()};

    const QDate day = when.date();
    QTime time = when.time();
    if (!(last.locale == locale) || last.format.isNull()) {
        last.locale = locale;
        last.format = logTimeFormat(locale);
        last.showsMs = last.format.contains(u'z');
        last.date = QDate();
    }
    const QTime shown =
        last.showsMs || !time.isValid() ? time : QTime(time.hour(), time.minute(), time.second());
    if (last.date.isValid() && day == last.date && shown == last.time)
        return last.text;

    const QString date = locale.toString(day, QLocale::ShortFormat);
    QString text;
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        text = date;
    else
        text = date + u' ' + locale.toString(time, last.format);
    last.date = day;
    last.time = shown;
    last.text = text;
    return text;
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
