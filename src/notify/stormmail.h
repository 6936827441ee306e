#pragma once

#include "notify/mailmessage.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace notify {

// What the mail of a failure report carries.
struct StormMail
{
    QString body;
    QList<MailAttachment> attachments;
};

// The mail of the failure report `body` (lines ended by CR LF) when its body is to list at most
// `threshold` device lines (StormThreshold; 0 = no limit).
//
// A device line is one that deviceLineFields() reads. When the report holds no more than
// `threshold` of them, or `threshold` is 0, the body goes out exactly as given, alone. Otherwise:
// - the body keeps every line that is not a device line (the outage summary before the devices,
//   the note of a merged report after them) and the first `threshold` device lines, in report
//   order, followed by "… and K more, all T are in the attached file <name>" in the place of the
//   rest;
// - every device line, shown or not, goes with it as the CSV file <name> (reportLinesCsv),
//   "silent-devices-<yyyyMMdd-HHmm of date>.csv".
// The report given is always the full one (after the alert gate, the resend filter and the
// outbox's merging); only this last step shortens it, so a merged report is cut anew.
StormMail stormMail(const QString &body, int threshold, const QDateTime &date);

} // namespace notify
