#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace monitor {

// Weekly quiet hours such as "Mon-Fri 20:00-06:00; Sat-Sun", judged on the local wall clock.
//
// Entries are separated by ';'. Each names days (Mon .. Sun, single or as a range such as Fri-Mon,
// several joined by ',') and optionally a time span HH:MM-HH:MM (end 24:00 allowed); without
// days it applies to every day, without a span to the whole day. A span whose end is not later
// than its start runs past midnight into the next day, and belongs to the day it starts on.
//
// The wall clock is what people plan by: on the day clocks go forward the hour that does not
// exist is simply skipped, and on the day they go back the repeated hour is quiet twice when the
// span covers it.
class QuietSchedule
{
public:
    struct ParseResult;

    // The empty text (or one of blanks) is the empty schedule: never quiet.
    static ParseResult parse(const QString &text);

    bool isEmpty() const { return m_entries.isEmpty(); }
    // Whether `at` falls into the quiet hours, taken in the system's local time zone.
    bool isQuiet(const QDateTime &at) const;

private:
    struct Entry
    {
        quint8 days = 0;      // bit 0: Monday .. bit 6: Sunday
        int startMinute = 0;  // minutes after midnight
        int endMinute = 1440; // exclusive; not above startMinute: runs into the next day
    };

    static bool parseEntry(const QString &text, Entry &entry);

    QList<Entry> m_entries;
};

struct QuietSchedule::ParseResult
{
    std::optional<QuietSchedule> schedule; // none when a part could not be read
    QString badPart;                       // the part that could not be read
};

} // namespace monitor
