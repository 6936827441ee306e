#pragma once

#include "notify/mailsender.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

namespace notify {

// One alert for one recipient as the outbox keeps it, in memory and in its file.
//
// File: UTF-8 JSON object, written whole by an atomic replace (the text in pieces, never whole in memory):
//   "format": "telvar-outbox-message", "version": 1,
//   "sequence": n (order of creation; a recipient's messages go out in this order),
//   "kind": "failure-report" | "all-clear", "recipient", "account" (sender), "subject", "body",
//   "deviceLines": [the report's device lines, for merging; read back only for a merged report,
//   since an unmerged one's are its body's lines],
//   "date": Date header (ISO 8601 with offset), "messageId": "<...>" (both fixed for every attempt),
//   "created", "nextAttempt" (ISO 8601 UTC), "attempts": failed attempts so far,
//   "replaces": earlier reports merged into this one, "replacesSince": creation of the oldest of
//   them (null when none), "lastError": the cause of the last failed attempt (no secrets in it),
//   "stormThreshold": device lines the mail's body lists at most (0: all; see stormMail).
// "body" and "deviceLines" always hold the whole report: it is shortened only when the mail is
// composed, for every attempt alike. "stormThreshold" came later within version 1: a file
// without it is read as 0, the mail it was made for, and an agent from before ignores it and
// sends the whole body.
// A file without the format marker, of another version or with a field missing or of the wrong
// type is not read as a message.
struct OutboxMessage
{
    static constexpr int FormatVersion = 1;
    static QString formatName() { return QStringLiteral("telvar-outbox-message"); }

    qint64 sequence = 0;
    MessageKind kind = MessageKind::FailureReport;
    QString recipient;
    QString account;
    QString subject;
    QString body;
    // A merged report's device lines (replaces > 0); empty otherwise, where they are the body's
    // lines and a copy of them would double a big outage's report in memory.
    QStringList deviceLines;
    QDateTime date;
    QString messageId;
    QDateTime created;
    QDateTime nextAttempt;
    int attempts = 0;
    int replaces = 0;
    QDateTime replacesSince;
    QString lastError;
    int stormThreshold = 0;

    // The device lines the report stands for, for merging: deviceLines or the body's.
    QStringList reportDeviceLines() const;

    // The file's text, written to `out` in pieces; false when `out` refused a write.
    bool writeFileData(QIODevice &out) const;
    QByteArray toFileData() const;

    struct Parsed;
    static Parsed fromFileData(const QByteArray &data);

    friend bool operator==(const OutboxMessage &, const OutboxMessage &) = default;
};

struct OutboxMessage::Parsed
{
    bool ok = false;
    OutboxMessage message;
    QString error; // why the data is not a message of ours
};

} // namespace notify
