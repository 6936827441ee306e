#pragma once

#include "inventory/devicetable.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace notify {

// Upper bound, in UTF-16 code units, of a report text collectLog builds: 512 Mi units, i.e. 1 GiB
// of string data. Far below what a QString can address, and far above any real log (a log line is
// about 100 characters), so reaching it means the log has run away and the report is cut there.
inline constexpr qsizetype MaxReportLength = qsizetype(512) * 1024 * 1024;

// First line of a report whose collection failed; the spelling is part of the mail format.
QString logTooLargeLine();

// Joins the log lines whose beginning equals `prefix` (case-sensitive; the empty prefix takes
// every line), in log order, each followed by CR LF. When the next line would push the text past
// `maxLength`, collection stops and the result is logTooLargeLine() + CR LF followed by the lines
// collected so far. `maxLength` is a parameter only so that the cut can be exercised cheaply.
QString collectLog(const QStringList &log, const QString &prefix, qsizetype maxLength = MaxReportLength);

struct FilterResult
{
    bool ok = true;
    int errorNumber = 0;
    QString description;
};

// Reduces a report text to the lines of the devices due for another mail, in table order, and
// stamps every due device's LastSeen with `now`.
// - The interval (minutes) is the 16-bit numeric value of `resendIntervalText`, read before the
//   text is looked at; one that does not fit 16 bits fails with error 6 "Overflow", leaving the
//   text and the table unchanged.
// - A text without CR LF becomes empty and the table is not touched.
// - Elapsed minutes count minute boundaries (both times cut to the minute); a device is due when
//   they reach the interval. An invalid LastSeen counts as long ago.
// - A due device takes the first line holding its whole address field ", IP: <address> (", so
//   one address never matches a longer one that starts with it; it is stamped even without one.
// On failure `text` keeps its old value; stamps made before the failure stay.
FilterResult FilterByResendInterval(QString &text, const QString &resendIntervalText,
                                    inventory::DeviceTable &table, const QDateTime &now);

} // namespace notify
