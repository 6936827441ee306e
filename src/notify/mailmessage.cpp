/*
 * Builds a mail as three pieces: an ASCII head, the body kept as text, and a tail with the
 * attachments. The head ends exactly where the body starts and the tail brings its own line ends,
 * so the pieces must be sent in that order with nothing between them. composeMessage checks its
 * arguments before it writes anything and returns at the first failure with an error text. Those
 * checks are what make the later toLatin1() conversions lossless and stop an argument from adding
 * header lines of its own.
 */
#include "notify/mailmessage.h"

#include "notify/utf8text.h"

#include <QCryptographicHash>
#include <QSysInfo>
#include <QUuid>

namespace notify {

namespace {

constexpr qsizetype foldWidth = 78;        // recommended line length (RFC 5322 2.1.1)
constexpr qsizetype hardLineLimit = 998;   // absolute line length without CR LF
constexpr qsizetype encodedLineLimit = 76; // a line holding encoded words (RFC 2047 2)
constexpr qsizetype wordOverhead = 12;     // "=?UTF-8?B?" and "?="

// A plain value holding "=?" is encoded too, since a mail reader could otherwise take that part
// for an encoded word and decode it.
bool needsEncoding(const QString &value)
{
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u != u'\t' && (u < 0x20 || u > 0x7e))
            return true;
    }
    return value.contains(QStringLiteral("=?"));
}

QByteArray foldPlain(const QByteArray &prefix, const QByteArray &value, bool *fits)
{
    // Fold before a blank; unfolding (dropping the CR LF) restores the value exactly.
    QByteArray out = prefix;
    qsizetype lineLength = prefix.size();
    qsizetype pos = 0;
    *fits = true;
    // Each piece runs up to the next blank, so every piece but the first starts with the blank it
    // may be folded before. "disk is full" gives "disk", " is" and " full".
    while (pos < value.size()) {
        qsizetype next = value.indexOf(' ', pos + 1);
        if (next < 0)
            next = value.size();
        const QByteArray piece = value.mid(pos, next - pos);
        // A piece of one lone blank, from a run of blanks, is never folded, as it could leave a
        // line of nothing but white space. The first piece stays beside the field name however
        // long it is.
        if (lineLength + piece.size() > foldWidth && lineLength > prefix.size() && piece.size() > 1 &&
            piece.startsWith(' ')) {
            out += "\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
        // A word without blanks cannot be folded. The caller then drops this result and uses
        // encoded words, which can be split anywhere between characters.
        if (lineLength > hardLineLimit)
            *fits = false;
        pos = next;
    }
    return out;
}

QByteArray encodeWords(const QByteArray &prefix, const QByteArray &utf8)
{
    QByteArray out = prefix;
    qsizetype pos = 0;
    bool first = true;
    while (pos < utf8.size()) {
        // Raw bytes that fit the line: base64 turns 3 bytes into 4 characters. The first word
        // shares its line with the field name, the others follow one folding blank.
        const qsizetype lead = first ? prefix.size() : 1;
        // Dividing before multiplying keeps whole groups of 3 bytes. With "Subject: " (9) the
        // first word has 55 characters left, so 13 groups or 39 bytes, and the line is 73 long.
        // Later lines have 63 left, so 45 bytes, and are 73 long as well.
        const qsizetype wordBytes = qMax<qsizetype>(3, (encodedLineLimit - lead - wordOverhead) / 4 * 3);
        qsizetype end = qMin(pos + wordBytes, utf8.size());
        // Never start the next word on a continuation byte: each word must decode on its own.
        auto continuation = [&utf8](qsizetype i) {
            return i < utf8.size() && (static_cast<unsigned char>(utf8.at(i)) & 0xC0) == 0x80;
        };
        // If this stops at pos + 1 still inside a character, the next loop moves forward to that
        // character's end, so every round takes at least one byte and the outer loop ends.
        while (end > pos + 1 && continuation(end))
            --end;
        while (continuation(end)) // a single character longer than the room left
            ++end;
        if (!first)
            out += "\r\n ";
        out += "=?UTF-8?B?" + utf8.mid(pos, end - pos).toBase64() + "?=";
        first = false;
        pos = end;
    }
    return out;
}

// Drops characters rather than replacing them, so "my_pc" becomes "mypc". The result is never
// empty, which keeps the fallback sender address usable.
QString hostDomain()
{
    QString host;
    for (const QChar c : QSysInfo::machineHostName()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
            c == u'-')
            host += c;
    }
    return host.isEmpty() ? QStringLiteral("localhost") : host;
}

// The name is written between double quotes in Content-Disposition, where a quote would end it and
// a backslash would escape the next character.
bool isUsableFileName(const QString &name)
{
    if (name.isEmpty() || name.size() > 200)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == u'"' || u == u'\\')
            return false;
    }
    return true;
}

// The lines without the last line end: the delimiter that follows brings it.
QByteArray base64Lines(const QByteArray &data)
{
    constexpr qsizetype lineLength = 76; // RFC 2045 6.8
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / lineLength * 2 + 2);
    // 100 bytes encode to 136 characters, giving one line of 76 and one of 60. Empty data gives no
    // line at all.
    for (qsizetype pos = 0; pos < encoded.size(); pos += lineLength) {
        if (pos > 0)
            out += "\r\n";
        out += encoded.mid(pos, lineLength);
    }
    return out;
}

// "=_" never occurs in base64, so only the text part can hold the boundary; a text that does gets
// the next candidate. The boundary is ASCII and UTF-8 encodes every other character without ASCII
// bytes, so looking for it in the text finds what looking in its UTF-8 would.
QByteArray boundaryFor(const QString &text, const QList<MailAttachment> &attachments)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    Utf8Slices slices(text);
    while (!slices.atEnd())
        hash.addData(slices.next());
    for (const MailAttachment &attachment : attachments)
        hash.addData(attachment.data);
    // The seed depends only on the text and the attachment data, so composing the same content
    // again gives the same boundary. With a one-digit attempt it is 35 characters long, within the
    // 70 that MIME allows.
    const QByteArray seed = hash.result().toHex().left(24);
    for (int attempt = 0;; ++attempt) {
        const QByteArray boundary = "=_telvar_" + seed + '_' + QByteArray::number(attempt);
        if (!text.contains(QLatin1StringView(boundary)))
            return boundary;
    }
}

MailMessage refused(const QString &error)
{
    MailMessage message;
    message.error = error;
    return message;
}

} // namespace

bool isUsableMailbox(const QString &address)
{
    static const QString forbidden = QStringLiteral("<>()[]\\,;:\"");
    for (const QChar c : address) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u > 0x7e || forbidden.contains(c))
            return false;
    }
    // Exactly one '@' with something on both sides: "a@b" passes, while "@b", "a@", "a@b@c" and
    // the empty text do not.
    const qsizetype at = address.indexOf(u'@');
    return at > 0 && at == address.lastIndexOf(u'@') && at < address.size() - 1;
}

QString senderAddress(const QString &account)
{
    if (isUsableMailbox(account))
        return account;
    return QStringLiteral("telvar-agent@") + hostDomain();
}

// The returned field has no final CR LF; the caller adds it. Line breaks are refused even though
// encoding could carry them.
HeaderField encodeHeaderField(const QByteArray &name, const QString &value)
{
    if (value.contains(u'\r') || value.contains(u'\n'))
        return {false, {}, QStringLiteral("the %1 holds a line break").arg(QString::fromLatin1(name))};
    const QByteArray prefix = name + ": ";
    if (value.isEmpty())
        return {true, name + ":", {}};
    if (!needsEncoding(value)) {
        bool fits = false;
        QByteArray folded = foldPlain(prefix, value.toLatin1(), &fits);
        if (fits)
            return {true, folded, {}};
    }
    return {true, encodeWords(prefix, value.toUtf8()), {}};
}

// Takes the domain from the sender; a `from` without '@' would be used whole, as indexOf() then
// gives -1.
QString newMessageId(const QString &from)
{
    return u'<' + QUuid::createUuid().toString(QUuid::WithoutBraces) + u'@' +
           from.mid(from.indexOf(u'@') + 1) + u'>';
}

// Asks for one pair of angle brackets around at least one printable character, but not for an '@'.
// The upper length keeps the header line far below the hard limit.
bool isUsableMessageId(const QString &messageId)
{
    if (messageId.size() < 3 || messageId.size() > 250 || !messageId.startsWith(u'<') ||
        !messageId.endsWith(u'>'))
        return false;
    for (const QChar c : messageId) {
        if (c.unicode() <= 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return messageId.count(u'<') == 1 && messageId.count(u'>') == 1;
}

// Must cover the same parts that bytes() joins; a part added to one belongs in the other too.
qsizetype MailMessage::size() const
{
    return head.size() + utf8Size(text) + tail.size();
}

QByteArray MailMessage::bytes() const
{
    QByteArray data = head;
    appendUtf8(data, text);
    data += tail;
    return data;
}

MailMessage composeMessage(const QString &from, const QString &to, const QString &subject,
                           const QString &body, const QDateTime &date, const QString &messageId,
                           const QList<MailAttachment> &attachments)
{
    if (!isUsableMailbox(from))
        return refused(QStringLiteral("the sender address is not usable"));
    if (!isUsableMailbox(to))
        return refused(QStringLiteral("the recipient address is not usable"));
    const HeaderField subjectField = encodeHeaderField("Subject", subject);
    if (!subjectField.ok)
        return refused(subjectField.error);

    // An empty id is allowed and means that a new one is made below. A caller that passes its own
    // id keeps it across repeated composing.
    if (!messageId.isEmpty() && !isUsableMessageId(messageId))
        return refused(QStringLiteral("the Message-ID is not usable"));
    if (!date.isValid())
        return refused(QStringLiteral("the date is not valid"));

    for (const MailAttachment &attachment : attachments) {
        if (!isUsableFileName(attachment.fileName))
            return refused(QStringLiteral("the name of an attachment is not usable"));
        if (attachment.mediaType.contains('\r') || attachment.mediaType.contains('\n'))
            return refused(QStringLiteral("the media type of an attachment holds a line break"));
    }

    MailMessage message;
    message.ok = true;
    // The body stays a QString, sharing its data with the caller's, and becomes UTF-8 only when
    // the bytes are asked for.
    message.text = body;
    QByteArray &head = message.head;
    head += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    head += "Message-ID: " + (messageId.isEmpty() ? newMessageId(from) : messageId).toLatin1() + "\r\n";
    head += "From: " + from.toLatin1() + "\r\n";
    head += "To: " + to.toLatin1() + "\r\n";
    head += subjectField.data + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    static const QByteArray textHeader = "Content-Type: text/plain; charset=UTF-8\r\n"
                                         "Content-Transfer-Encoding: 8bit\r\n";
    if (attachments.isEmpty()) {
        // The extra CR LF is the blank line that ends the headers. The tail stays empty here, so
        // the message ends with the body as given.
        head += textHeader + "\r\n";
        return message;
    }

    const QByteArray boundary = boundaryFor(body, attachments);
    head += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    head += "\r\n";
    // The first delimiter and the text part's headers belong to the head, because the body has to
    // follow them directly.
    head += "--" + boundary + "\r\n" + textHeader + "\r\n";
    QByteArray &tail = message.tail;
    for (const MailAttachment &attachment : attachments) {
        // The CR LF before a delimiter belongs to the delimiter, not to the part before it.
        tail += "\r\n--" + boundary + "\r\n";
        tail += "Content-Type: " + attachment.mediaType + "\r\n";
        tail += "Content-Transfer-Encoding: base64\r\n";
        tail += "Content-Disposition: attachment; filename=\"" + attachment.fileName.toLatin1() + "\"\r\n";
        tail += "\r\n";
        tail += base64Lines(attachment.data);
    }
    // The two hyphens after the boundary mark the end of the last part; without them the multipart
    // would be left unclosed.
    tail += "\r\n--" + boundary + "--\r\n";
    return message;
}

} // namespace notify
