#include "notify/outboxmessage.h"

#include "notify/mailmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace notify {

namespace {

const QString failureReportName = QStringLiteral("failure-report");
const QString allClearName = QStringLiteral("all-clear");

// Stored with the offset it was made with, so that the Date header comes out the same.
QString dateText(const QDateTime &date)
{
    return date.toOffsetFromUtc(date.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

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

    QString string(const QString &name)
    {
        const QJsonValue value = m_object.value(name);
        if (!value.isString())
            fail(name);
        return value.toString();
    }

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

    void fail(const QString &name)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the field \"%1\" is missing or not valid").arg(name);
    }

private:
    QJsonObject m_object;
    QString m_error;
};

} // namespace

QByteArray OutboxMessage::toFileData() const
{
    QJsonObject o;
    o.insert(QStringLiteral("format"), formatName());
    o.insert(QStringLiteral("version"), FormatVersion);
    o.insert(QStringLiteral("sequence"), double(sequence));
    o.insert(QStringLiteral("kind"), kind == MessageKind::AllClear ? allClearName : failureReportName);
    o.insert(QStringLiteral("recipient"), recipient);
    o.insert(QStringLiteral("account"), account);
    o.insert(QStringLiteral("subject"), subject);
    o.insert(QStringLiteral("body"), body);
    o.insert(QStringLiteral("deviceLines"), QJsonArray::fromStringList(deviceLines));
    o.insert(QStringLiteral("date"), dateText(date));
    o.insert(QStringLiteral("messageId"), messageId);
    o.insert(QStringLiteral("created"), utcText(created));
    o.insert(QStringLiteral("nextAttempt"), utcText(nextAttempt));
    o.insert(QStringLiteral("attempts"), attempts);
    o.insert(QStringLiteral("replaces"), replaces);
    o.insert(QStringLiteral("replacesSince"),
             replacesSince.isValid() ? QJsonValue(utcText(replacesSince)) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("lastError"), lastError);
    o.insert(QStringLiteral("stormThreshold"), stormThreshold);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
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
    if (m.recipient.isEmpty())
        r.fail(QStringLiteral("recipient"));
    m.account = r.string(QStringLiteral("account"));
    m.subject = r.string(QStringLiteral("subject"));
    m.body = r.string(QStringLiteral("body"));
    m.deviceLines = r.strings(QStringLiteral("deviceLines"));
    m.date = r.time(QStringLiteral("date"));
    m.messageId = r.string(QStringLiteral("messageId"));
    if (!isUsableMessageId(m.messageId))
        r.fail(QStringLiteral("messageId"));
    m.created = r.time(QStringLiteral("created")).toUTC();
    m.nextAttempt = r.time(QStringLiteral("nextAttempt")).toUTC();
    m.attempts = int(r.integer(QStringLiteral("attempts"), 0, 1 << 30));
    m.replaces = int(r.integer(QStringLiteral("replaces"), 0, 1 << 30));
    m.replacesSince = r.time(QStringLiteral("replacesSince"), true);
    if (m.replacesSince.isValid())
        m.replacesSince = m.replacesSince.toUTC();
    else if (m.replaces > 0)
        r.fail(QStringLiteral("replacesSince"));
    m.lastError = r.string(QStringLiteral("lastError"));
    if (o.contains(QStringLiteral("stormThreshold")))
        m.stormThreshold = int(r.integer(QStringLiteral("stormThreshold"), 0, 1 << 30));
    if (!r.error().isEmpty()) {
        result.error = r.error();
        result.message = {};
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace notify
