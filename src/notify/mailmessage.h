#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace notify {

// A file that goes with a message.
struct MailAttachment
{
    QString fileName;     // printable ASCII without quotes, backslashes or control characters
    QByteArray mediaType; // "text/csv; charset=UTF-8", say
    QByteArray data;
};

// One encoded header field, or the reason it could not be encoded.
struct HeaderField
{
    bool ok = false;
    QByteArray data;
    QString error;
};

// A composed RFC 5322 message ready for the SMTP DATA phase, or the reason it could not be built.
// Its bytes are `head`, then `text` as UTF-8, then `tail`: the text of a big outage's report stays
// the one the caller holds and is encoded as it is sent (MailStream), never held a second time.
struct MailMessage
{
    bool ok = false;
    QByteArray head;
    QString text;
    QByteArray tail;
    QString error;

    qsizetype size() const;
    // The whole message in one piece.
    QByteArray bytes() const;
};

// True when `address` can stand in an SMTP envelope and a From/To header as it is: printable
// ASCII without blanks, angle brackets, quotes or separators, exactly one "@" with text on both
// sides.
bool isUsableMailbox(const QString &address);

// The envelope sender: `account` when it is a usable mailbox, otherwise telvar-agent@<host name>.
QString senderAddress(const QString &account);

// One header field "Name: value" without its final CR LF. Printable ASCII stays as it is, folded
// at blanks to keep lines short; anything else (non-ASCII, control characters, a text that looks
// like an encoded word, a word too long to fold) becomes RFC 2047 "=?UTF-8?B?...?=" words, cut
// only between characters, folded with CR LF SP, no line over 76 characters. A value holding
// CR or LF is refused (ok false): it could inject header fields.
HeaderField encodeHeaderField(const QByteArray &name, const QString &value);

// A new, unique Message-ID value "<unique@domain>" for mail from `from` (a usable mailbox).
QString newMessageId(const QString &from);

// True when `messageId` can stand in a Message-ID field as it is: "<...>" of printable ASCII
// without blanks, at most 250 characters.
bool isUsableMessageId(const QString &messageId);

// Date, Message-ID, From, To, Subject, MIME-Version, Content-Type (text/plain, UTF-8) and
// Content-Transfer-Encoding 8bit, a blank line, then the body's UTF-8 bytes unchanged. No
// dot-stuffing: the transport does that. An empty `messageId` gets a new one; a message sent
// again passes its first one (and its first date) so that it stays the same message.
//
// With attachments the message is multipart/mixed (RFC 2046): the body as its first part, as
// above, then each attachment base64-encoded in lines of 76 characters, with
// Content-Disposition: attachment and its file name. The boundary holds "=_", which neither
// base64 nor (checked) the body holds, and is derived from the content, so that a message
// composed again for another attempt comes out byte for byte the same.
MailMessage composeMessage(const QString &from, const QString &to, const QString &subject,
                           const QString &body, const QDateTime &date, const QString &messageId = {},
                           const QList<MailAttachment> &attachments = {});

} // namespace notify
