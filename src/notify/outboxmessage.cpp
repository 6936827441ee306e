/*
 * Turns an OutboxMessage into JSON text and back. writeFileData() streams the fields through
 * JsonWriter, which escapes the text itself and passes it to the device in pieces; toFileData()
 * does the same into memory. fromFileData() parses the whole text, checks format and version
 * first, then pulls the fields through Reader, which notes the first error while reading goes on,
 * and the verdict falls once at the end. A field added to one side has to be added to the other
 * under the same name, and as optional if files already written are to stay readable.
 */
#include "notify/outboxmessage.h"

#include "notify/mailmessage.h"
#include "notify/reportmerge.h"
#include "notify/utf8text.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace notify {

namespace {

// Stored in the files and compared on reading: changing either text makes existing files fail on
// "kind".
const QString failureReportName = QStringLiteral("failure-report");
const QString allClearName = QStringLiteral("all-clear");

// Stored with the offset it was made with, so that the Date header comes out the same.
QString dateText(const QDateTime &date)
{
    return date.toOffsetFromUtc(date.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// For times that matter only as instants. fromFileData() gives them back in UTC as well, so no
// offset is kept.
QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Reads the fields one by one and remembers the first that is missing or wrong.
class Reader
{
public:
    explicit Reader(const QJsonObject &object) : m_object(object) {}

    QString error() const { return m_error; }

    // A missing field or another type is noted as an error and yields an empty string, so the
    // caller can go on without checking.
    QString string(const QString &name)
    {
        const QJsonValue value = m_object.value(name);
        if (!value.isString())
            fail(name);
        return value.toString();
    }

    // Takes whole numbers from min to max, both included; 2.5, "3" as a string and a missing field
    // all fail and yield min. The range is checked on the double, before the cast, because
    // converting a double that does not fit into qint64 is undefined.
    qint64 integer(const QString &name, qint64 min, qint64 max)
    {
        const QJsonValue value = m_object.value(name);
        const double number = value.toDouble(-1);
        if (!value.isDouble() || std::floor(number) != number || number < double(min) ||
            number > double(max)) {
            fail(name);
            return min;
        }
        return qint64(number);
    }

    // `nullable` accepts an explicit JSON null only. A missing field is undefined rather than null
    // in Qt, so it still fails.
    QDateTime time(const QString &name, bool nullable = false)
    {
        const QJsonValue value = m_object.value(name);
        if (nullable && value.isNull())
            return {};
        const QDateTime parsed = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (!value.isString() || !parsed.isValid())
            fail(name);
        return parsed;
    }

    // One item that is not a string fails the whole list, so no partly read list is returned.
    QStringList strings(const QString &name)
    {
        const QJsonValue value = m_object.value(name);
        QStringList list;
        if (!value.isArray())
            fail(name);
        for (const QJsonValue &item : value.toArray()) {
            if (!item.isString()) {
                fail(name);
                return {};
            }
            list.append(item.toString());
        }
        return list;
    }

    // Keeps the first error; later calls change nothing, so a caller may fail a field again that
    // its read has already failed.
    void fail(const QString &name)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the field \"%1\" is missing or not valid").arg(name);
    }

private:
    QJsonObject m_object;
    QString m_error;
};

// JSON text written in pieces as it is made: a big outage's report (tens of thousands of lines, in
// its body and again as its device lines) is never held as a whole document and its text at once,
// only a small buffer (and a line at most). The reader is QJsonDocument's; this writes what it
// reads, UTF-8 with the escapes JSON requires.
class JsonWriter
{
public:
    // The extra 64 bytes leave room for the small pieces added between two checks of the size. A
    // long run of text may still make the buffer grow.
    explicit JsonWriter(QIODevice &out) : m_out(out) { m_buffer.reserve(BufferSize + 64); }

    void begin() { m_buffer += '{'; }
    // Must be the last call: it writes out what is still in the buffer, and only its result tells
    // whether every write went through.
    bool end()
    {
        m_buffer += "\n}\n";
        flush();
        return m_ok;
    }
    // Puts the comma before each field but the first, so none is left over before the closing
    // brace. The name goes in unescaped and must need no escaping.
    void field(const char *name)
    {
        m_buffer += m_first ? "\n    \"" : ",\n    \"";
        m_first = false;
        m_buffer += name;
        m_buffer += "\": ";
    }
    void number(qint64 value) { m_buffer += QByteArray::number(value); }
    void null() { m_buffer += "null"; }
    // The body's lines as an array of strings, as reportLines() gives them.
    void bodyLines(QStringView body)
    {
        bool first = true;
        m_buffer += '[';
        forEachReportLine(body, [this, &first](QStringView line) {
            m_buffer += first ? "\n        " : ",\n        ";
            first = false;
            string(line);
        });
        // `first` is still true when there were no lines, which gives a plain [] instead of a
        // bracket on its own line.
        m_buffer += first ? "]" : "\n    ]";
    }
    void strings(const QStringList &values)
    {
        m_buffer += '[';
        for (qsizetype i = 0; i < values.size(); ++i) {
            m_buffer += i == 0 ? "\n        " : ",\n        ";
            string(values.at(i));
        }
        m_buffer += values.isEmpty() ? "]" : "\n    ]";
    }
    // Copies runs of plain characters in one go and stops only at those JSON wants escaped. For
    // a"b the loop meets the quote at 1, writes the run a, then \", and sets plainFrom to 2; the b
    // follows after the loop. Runs are cut only at control characters, quotes and backslashes, so
    // a surrogate pair is never split between two calls of utf8().
    void string(QStringView text)
    {
        m_buffer += '"';
        qsizetype plainFrom = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (c >= 0x20 && c != u'"' && c != u'\\')
                continue;
            utf8(text.sliced(plainFrom, i - plainFrom));
            plainFrom = i + 1;
            switch (c) {
            case u'"':
                m_buffer += "\\\"";
                break;
            case u'\\':
                m_buffer += "\\\\";
                break;
            case u'\n':
                m_buffer += "\\n";
                break;
            case u'\r':
                m_buffer += "\\r";
                break;
            case u'\t':
                m_buffer += "\\t";
                break;
            case u'\b':
                m_buffer += "\\b";
                break;
            case u'\f':
                m_buffer += "\\f";
                break;
            default: {
                static const char hex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xf], hex[c & 0xf]};
                m_buffer.append(escape, sizeof escape);
            }
            }
        }
        utf8(text.sliced(plainFrom));
        m_buffer += '"';
        flushWhenFull();
    }

private:
    static constexpr qsizetype BufferSize = 64 * 1024;

    void utf8(QStringView run)
    {
        appendUtf8(m_buffer, run);
        flushWhenFull();
    }
    void flushWhenFull()
    {
        if (m_buffer.size() >= BufferSize)
            flush();
    }
    // A short write counts as failed, and the failure sticks: later text is dropped, yet the
    // buffer is still emptied, so it does not pile up after a full disk.
    void flush()
    {
        if (m_ok && m_out.write(m_buffer) != m_buffer.size())
            m_ok = false;
        m_buffer.resize(0); // keeps its capacity
    }

    QIODevice &m_out;
    QByteArray m_buffer;
    bool m_first = true;
    bool m_ok = true;
};
} // namespace

// A merged report carries its own device lines, since its body also tells what it replaces.
// Otherwise the lines are derived from the body, and an all-clear has none.
QStringList OutboxMessage::reportDeviceLines() const
{
    if (replaces > 0)
        return deviceLines;
    return kind == MessageKind::FailureReport ? reportLines(body) : QStringList();
}

bool OutboxMessage::writeFileData(QIODevice &out) const
{
    JsonWriter w(out);
    w.begin();
    w.field("format");
    w.string(formatName());
    w.field("version");
    w.number(FormatVersion);
    w.field("sequence");
    w.number(sequence);
    w.field("kind");
    w.string(kind == MessageKind::AllClear ? allClearName : failureReportName);
    w.field("recipient");
    w.string(recipient);
    w.field("account");
    w.string(account);
    w.field("subject");
    w.string(subject);
    w.field("body");
    w.string(body);
    w.field("deviceLines");
    // Mirrors reportDeviceLines(), but streams the body's lines instead of building a list of them
    // first.
    if (replaces > 0)
        w.strings(deviceLines);
    else
        w.bodyLines(kind == MessageKind::FailureReport ? body : QString());
    w.field("date");
    w.string(dateText(date));
    w.field("messageId");
    w.string(messageId);
    w.field("created");
    w.string(utcText(created));
    w.field("nextAttempt");
    w.string(utcText(nextAttempt));
    w.field("attempts");
    w.number(attempts);
    w.field("replaces");
    w.number(replaces);
    w.field("replacesSince");
    // Null stands for "replaces nothing"; the reader accepts it only while `replaces` is 0.
    if (replacesSince.isValid())
        w.string(utcText(replacesSince));
    else
        w.null();
    w.field("lastError");
    w.string(lastError);
    w.field("stormThreshold");
    w.number(stormThreshold);
    return w.end();
}

// Holds the whole text in memory, unlike writeFileData() on a file.
QByteArray OutboxMessage::toFileData() const
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    writeFileData(buffer);
    return data;
}

OutboxMessage::Parsed OutboxMessage::fromFileData(const QByteArray &data)
{
    Parsed result;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (document.isNull() || !document.isObject()) {
        result.error = QStringLiteral("not a JSON object (%1)").arg(parseError.errorString());
        return result;
    }
    const QJsonObject o = document.object();
    if (o.value(QStringLiteral("format")).toString() != formatName()) {
        result.error = QStringLiteral("not an outbox message");
        return result;
    }
    const QJsonValue version = o.value(QStringLiteral("version"));
    // Compared as a double, so 1.5 is not cut down to 1 and taken for a match. Another version is
    // refused before any field is read, as its fields may mean something else.
    if (!version.isDouble() || version.toDouble() != FormatVersion) {
        result.error =
            QStringLiteral("format version %1 is not %2")
                .arg(version.isDouble() ? QString::number(version.toDouble()) : QStringLiteral("?"))
                .arg(FormatVersion);
        return result;
    }

    Reader r(o);
    OutboxMessage &m = result.message;
    // 2^53: every integer up to it is exact in a JSON number.
    m.sequence = r.integer(QStringLiteral("sequence"), 0, qint64(1) << 53);
    const QString kind = r.string(QStringLiteral("kind"));
    if (kind == allClearName)
        m.kind = MessageKind::AllClear;
    else if (kind == failureReportName)
        m.kind = MessageKind::FailureReport;
    else
        r.fail(QStringLiteral("kind"));
    m.recipient = r.string(QStringLiteral("recipient"));
    // string() accepts an empty text, but a message without a recipient belongs to no queue and
    // could not be sent.
    if (m.recipient.isEmpty())
        r.fail(QStringLiteral("recipient"));
    m.account = r.string(QStringLiteral("account"));
    m.subject = r.string(QStringLiteral("subject"));
    m.body = r.string(QStringLiteral("body"));
    m.deviceLines = r.strings(QStringLiteral("deviceLines"));
    // Not turned into UTC like the times below: the offset is part of the Date header, which has
    // to be the same on each attempt.
    m.date = r.time(QStringLiteral("date"));
    m.messageId = r.string(QStringLiteral("messageId"));
    if (!isUsableMessageId(m.messageId))
        r.fail(QStringLiteral("messageId"));
    m.created = r.time(QStringLiteral("created")).toUTC();
    m.nextAttempt = r.time(QStringLiteral("nextAttempt")).toUTC();
    m.attempts = int(r.integer(QStringLiteral("attempts"), 0, 1 << 30));
    m.replaces = int(r.integer(QStringLiteral("replaces"), 0, 1 << 30));
    // May be null, but a message that replaces others must say since when, which the branch below
    // enforces.
    m.replacesSince = r.time(QStringLiteral("replacesSince"), true);
    if (m.replacesSince.isValid())
        m.replacesSince = m.replacesSince.toUTC();
    else if (m.replaces > 0)
        r.fail(QStringLiteral("replacesSince"));
    m.lastError = r.string(QStringLiteral("lastError"));
    // Optional: a file without the field is valid and leaves the member at its default. If the
    // field is there, it is checked like the others.
    if (o.contains(QStringLiteral("stormThreshold")))
        m.stormThreshold = int(r.integer(QStringLiteral("stormThreshold"), 0, 1 << 30));
    // In this case the file's list only repeats the body. Dropping it avoids holding the lines
    // twice, and reportDeviceLines() derives them again.
    if (m.replaces == 0)
        m.deviceLines.clear(); // the body's lines
    // Checked once after all fields. The half-filled message is reset, so a caller gets either a
    // complete message or an empty one with the error.
    if (!r.error().isEmpty()) {
        result.error = r.error();
        result.message = {};
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace notify
