/*
 * Turns a text of weekly quiet hours into entries, each a day mask and a minute span, and tests a
 * moment against them. Parsing stops at the first part it cannot read and returns that part
 * instead of a schedule, so a half-read schedule is never handed out. An entry given only days
 * keeps its default span of 0 to 1440. isQuiet() tells a span within one day from one past
 * midnight just by comparing its two minutes.
 */
#include "monitor/quietschedule.h"

#include <QRegularExpression>

namespace monitor {

namespace {

constexpr quint8 EveryDay = 0x7f;

// 1 (Monday) .. 7 (Sunday), or 0.
int dayNumber(const QString &name)
{
    static const char *const names[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    for (int i = 0; i < 7; ++i) {
        if (name.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

// Minutes after midnight of "H:MM" or "HH:MM"; 24:00 only where `allowEndOfDay`.
std::optional<int> minuteOfDay(const QString &text, bool allowEndOfDay)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    if (minutes > 59)
        return std::nullopt;
    // 24:00 becomes 1440, which suits the exclusive end of a span; 24:30 falls through to the hour
    // check below and is refused.
    if (hours == 24 && minutes == 0 && allowEndOfDay)
        return 1440;
    if (hours > 23)
        return std::nullopt;
    return hours * 60 + minutes;
}

std::optional<quint8> daySet(const QString &text)
{
    quint8 days = 0;
    for (const QString &item : text.split(u',')) {
        const QStringList ends = item.trimmed().split(u'-');
        if (ends.size() > 2)
            return std::nullopt;
        const int first = dayNumber(ends.first().trimmed());
        const int last = ends.size() == 2 ? dayNumber(ends.last().trimmed()) : first;
        if (first == 0 || last == 0)
            return std::nullopt;
        // A range may run over the weekend (Fri-Mon).
        for (int day = first;; day = day % 7 + 1) {
            // Fri-Mon visits 5, 6, 7, 1, since 7 % 7 + 1 is 1. The end test comes after the bit is
            // set, so a single day sets its one bit and stops.
            days |= quint8(1u << (day - 1));
            if (day == last)
                break;
        }
    }
    return days;
}

} // namespace

QuietSchedule::ParseResult QuietSchedule::parse(const QString &text)
{
    QuietSchedule schedule;
    for (const QString &part : text.split(u';')) {
        const QString trimmed = part.trimmed();
        if (trimmed.isEmpty())
            continue;
        Entry entry;
        if (!parseEntry(trimmed, entry))
            return {std::nullopt, trimmed};
        schedule.m_entries.append(entry);
    }
    return {schedule, {}};
}

bool QuietSchedule::parseEntry(const QString &text, Entry &entry)
{
    const QStringList words = text.simplified().split(u' ');
    if (words.size() > 2)
        return false;
    QString span;
    // A lone word is a span if it holds a colon and a day list otherwise; of two words the days
    // come first. A blank inside a list, as in "Mon, Tue", therefore makes the entry unreadable.
    if (words.size() == 2 || words.first().contains(u':')) {
        span = words.last();
        if (words.size() == 2) {
            const std::optional<quint8> days = daySet(words.first());
            if (!days)
                return false;
            entry.days = *days;
        } else {
            entry.days = EveryDay;
        }
    } else {
        const std::optional<quint8> days = daySet(words.first());
        if (!days)
            return false;
        entry.days = *days;
        return true;
    }
    const QStringList ends = span.split(u'-');
    if (ends.size() != 2)
        return false;
    const std::optional<int> start = minuteOfDay(ends.first(), false);
    const std::optional<int> end = minuteOfDay(ends.last(), true);
    // Equal ends are refused because isQuiet() would take them for a span past midnight and cover
    // 24 hours.
    if (!start || !end || *start == *end)
        return false;
    entry.startMinute = *start;
    entry.endMinute = *end;
    return true;
}

bool QuietSchedule::isQuiet(const QDateTime &at) const
{
    if (m_entries.isEmpty() || !at.isValid())
        return false;
    const QDateTime local = at.toLocalTime();
    const int day = local.date().dayOfWeek(); // 1 .. 7
    // Monday gives (1 + 5) % 7 + 1 = 7, Sunday; Tuesday gives 7 % 7 + 1 = 1.
    const int yesterday = (day + 5) % 7 + 1;  // 1 .. 7
    const int minute = local.time().hour() * 60 + local.time().minute();
    const auto has = [](quint8 days, int d) { return (days & (1u << (d - 1))) != 0; };
    for (const Entry &entry : m_entries) {
        if (entry.endMinute > entry.startMinute) {
            if (has(entry.days, day) && minute >= entry.startMinute && minute < entry.endMinute)
                return true;
        } else {
            // For Fri 20:00-06:00 (1200 and 360), Friday is quiet from minute 1200 on, and
            // Saturday up to minute 359 through the test of the day before.
            if (has(entry.days, day) && minute >= entry.startMinute)
                return true;
            if (has(entry.days, yesterday) && minute < entry.endMinute)
                return true;
        }
    }
    return false;
}

} // namespace monitor
