#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace probe {

// The time format used for log lines: the locale's long time format with its time-zone fields
// removed. A log line carries local wall-clock time, as the desktop's own date-time text does;
// the zone abbreviation that Qt's long formats add would only make the lines wider and differ
// between summer and winter.
QString logTimeFormat(const QLocale &locale);

// Date-time text of a log line: the locale's short date, a blank and the time to the second; the
// date alone when the time of day is exactly 00:00:00.
QString dateTimeText(const QDateTime &when, const QLocale &locale);

// One device log line. Lines are matched later by their "OK-"/"ER-" start and by the address field
// ", IP: <address> (", so every piece is written exactly as given, without quoting.
QString deviceLogLine(bool answered, const QDateTime &when, const QString &address, const QString &name,
                      qint16 machNo, qint32 roundTripMs, const QLocale &locale);

} // namespace probe
