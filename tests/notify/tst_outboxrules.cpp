// The outbox's pure rules: which failures are worth a retry, the retry schedule, the device
// identity of a report line and the merging of reports, and the message file format.

#include "notify/attemptoutcome.h"
#include "notify/mailmessage.h"
#include "notify/outboxmessage.h"
#include "notify/reportmerge.h"
#include "notify/retryschedule.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <limits>

using notify::AttemptOutcome;
using notify::mailsequence::Step;
using notify::mailsequence::StepError;

// The macro specialises a Qt template, so it has to stand outside the namespaces and ahead of the
// table columns that use the type.
Q_DECLARE_METATYPE(QList<StepError>)

namespace {

namespace ms = notify::mailsequence;

StepError err(Step step, int number)
{
    return {step, number, QStringLiteral("Mail to a@b.test, %1: reason").arg(ms::stepName(step))};
}

// The errors sendMail gives after a failed sign-on, led by `number`.
QList<StepError> signOnFailed(int number)
{
    // The first entry names the cause; the three after it merely say that their step had no
    // session to work with. classifyAttempt must judge by the cause and not by these followers.
    return {err(Step::SignOn, number), err(Step::Address, ms::NotSignedOn), err(Step::Send, ms::NotSignedOn),
            err(Step::SignOff, ms::NotSignedOn)};
}

QList<StepError> addressFailed(int number)
{
    // The sign-on worked here, so unlike in signOnFailed there is no follow-up error for signing
    // off.
    return {err(Step::Address, number), err(Step::Send, ms::NotRun)};
}

QString line(const QString &address, const QString &name, int machNo, const QString &time, int ms = 0)
{
    return QStringLiteral("ER- Date/Time: 12/16/2026 %1, IP: %2 (%3/%4), Time : %5 ms")
        .arg(time, address, name)
        .arg(machNo)
        .arg(ms);
}

// Uses fixed values and no clock, so two calls give equal messages. Tests change single fields and
// rely on the rest being acceptable to the file reader.
notify::OutboxMessage sampleMessage()
{
    notify::OutboxMessage m;
    // Just below 2^53 = 9007199254740992, up to which a JSON number read as a double is exact; its
    // many digits would also show a writer that rounds.
    m.sequence = 9007199254740000LL;
    m.kind = notify::MessageKind::AllClear;
    m.recipient = QStringLiteral("ops@example.test");
    m.account = QStringLiteral("agent@site.test");
    m.subject = QStringLiteral("Ger\u00e4te \u2013 wieder da");
    m.body = QStringLiteral("OK- line one\r\n\"quoted\" \\ back\tslash\r\n\u00c4rger\r\n");
    // Two lines where the body has three: a merged report keeps a list of its own, and the
    // replaces value below marks this one as merged.
    m.deviceLines = {QStringLiteral("OK- line one"), QStringLiteral("\u00c4rger")};
    // 21:00:05.120 at +01:00 is the same moment as created, 20:00:05.120 UTC; the two differ in
    // their offset alone, which the file has to keep.
    m.date = QDateTime(QDate(2026, 12, 16), QTime(21, 0, 5, 120), QTimeZone(3600));
    m.messageId = QStringLiteral("<0f1e2d3c-aaaa-bbbb-cccc-0123456789ab@site.test>");
    m.created = QDateTime(QDate(2026, 12, 16), QTime(20, 0, 5, 120), QTimeZone::utc());
    m.nextAttempt = m.created.addSecs(90);
    m.attempts = 3;
    m.replaces = 2;
    m.replacesSince = m.created.addSecs(-3600);
    m.lastError = QStringLiteral("Mail to ops@example.test, sign on: Couldn't connect to server (curl 7)");
    return m;
}

} // namespace

class TestOutboxRules : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void schedule_data();
    void schedule();
    void deviceKey_data();
    void deviceKey();
    void merge_data();
    void merge();
    void replacesText();
    void fileRoundTrip();
    void fileTextEscapes_data();
    void fileTextEscapes();
    void fileLoneSurrogate();
    void fileWriteRefused();
    void fileRejected_data();
    void fileRejected();
    void fixedDateAndMessageId();
};

// Delivered ends the matter, Transient is worth another attempt, Permanent is not. An SMTP reply
// is judged by its first digit, 4xx against 5xx, and the transport errors in these rows count as
// passing trouble.
void TestOutboxRules::classify_data()
{
    QTest::addColumn<QList<StepError>>("errors");
    QTest::addColumn<AttemptOutcome>("outcome");

    // Transport errors are this base plus the curl code, such as +7 for no connection and +28 for
    // a time-out.
    const int transport = ms::TransportBase;
    QTest::newRow("no error") << QList<StepError>{} << AttemptOutcome::Delivered;
    // By the time of signing off the server has accepted the message, so another attempt would
    // deliver it twice. The same holds when signing off is refused with a 5xx, as in the next row.
    QTest::newRow("only sign off failed (server has the message)")
        << QList<StepError>{err(Step::SignOff, transport + 28)} << AttemptOutcome::Delivered;
    QTest::newRow("only sign off refused 5xx")
        << QList<StepError>{err(Step::SignOff, 500)} << AttemptOutcome::Delivered;
    QTest::newRow("no connection") << signOnFailed(transport + 7) << AttemptOutcome::Transient;
    QTest::newRow("time-out") << signOnFailed(transport + 28) << AttemptOutcome::Transient;
    QTest::newRow("TLS handshake") << signOnFailed(transport + 35) << AttemptOutcome::Transient;
    QTest::newRow("certificate not trusted") << signOnFailed(transport + 60) << AttemptOutcome::Transient;
    QTest::newRow("connection dropped in data")
        << QList<StepError>{err(Step::Send, transport + 56)} << AttemptOutcome::Transient;
    QTest::newRow("greeting 421") << signOnFailed(421) << AttemptOutcome::Transient;
    QTest::newRow("RCPT 451") << addressFailed(451) << AttemptOutcome::Transient;
    QTest::newRow("after data 452") << QList<StepError>{err(Step::Send, 452)} << AttemptOutcome::Transient;
    // Fails at the same step as the 421 greeting, but a 5xx reply means that the same login would
    // be refused again.
    QTest::newRow("login refused 535") << signOnFailed(535) << AttemptOutcome::Permanent;
    QTest::newRow("RCPT 550") << addressFailed(550) << AttemptOutcome::Permanent;
    QTest::newRow("MAIL 553") << addressFailed(553) << AttemptOutcome::Permanent;
    QTest::newRow("after data 554") << QList<StepError>{err(Step::Send, 554)} << AttemptOutcome::Permanent;
    QTest::newRow("unusable recipient")
        << QList<StepError>{err(Step::Compose, ms::InvalidHeader), err(Step::Address, ms::InvalidRecipient),
                            err(Step::Send, ms::NotRun)}
        << AttemptOutcome::Permanent;
    QTest::newRow("header injection")
        << QList<StepError>{err(Step::Compose, ms::InvalidHeader), err(Step::Address, ms::NotRun),
                            err(Step::Send, ms::NotRun)}
        << AttemptOutcome::Permanent;
    // Has the same shape as a failed connection; just the leading number tells that a repeat
    // cannot help.
    QTest::newRow("server URL unusable")
        << signOnFailed(ms::InvalidConfiguration) << AttemptOutcome::Permanent;
    QTest::newRow("login never confirmed")
        << QList<StepError>{err(Step::SignOn, ms::LoginNotPerformed), err(Step::Address, ms::NotSignedOn),
                            err(Step::Send, ms::NotSignedOn)}
        << AttemptOutcome::Permanent;
    // The first error decides: the address was put off with 451, and the 554 at signing off does
    // not make that final.
    QTest::newRow("4xx then a 5xx sign off")
        << QList<StepError>{err(Step::Address, 451), err(Step::SignOff, 554)} << AttemptOutcome::Transient;
    // NotRun names no cause. Without one the message is kept for another attempt instead of being
    // given up.
    QTest::newRow("only followers left")
        << QList<StepError>{err(Step::Send, ms::NotRun)} << AttemptOutcome::Transient;
}

void TestOutboxRules::classify()
{
    QFETCH(QList<StepError>, errors);
    QFETCH(AttemptOutcome, outcome);
    QCOMPARE(notify::classifyAttempt(errors), outcome);
}

// 30 s doubled after each failure gives 30, 60, 120, 240 and 480; the sixth would be 960 and is
// held at 900.
void TestOutboxRules::schedule_data()
{
    QTest::addColumn<QList<qint64>>("delays"); // after the 1st, 2nd, ... failed attempt
    QTest::newRow("30 s, 1, 2, 4, 8 min, then 15 min")
        << QList<qint64>{30, 60, 120, 240, 480, 900, 900, 900, 900, 900};
}

void TestOutboxRules::schedule()
{
    QFETCH(QList<qint64>, delays);
    for (int attempt = 1; attempt <= delays.size(); ++attempt)
        QCOMPARE(notify::retryDelaySecs(attempt), delays.at(attempt - 1));
    // 30 * 2^(n-1) no longer fits a 32-bit int from n = 28 on, so a huge count must reach the
    // limit without an overflow on the way.
    QCOMPARE(notify::retryDelaySecs(1000000), 900);
    QCOMPARE(notify::retryDelaySecs(std::numeric_limits<int>::max()), 900);
}

// Address and machine number make the device; time, name, round trip and the ER or OK prefix do
// not count. A line that cannot be read this way stands for itself as a whole.
void TestOutboxRules::deviceKey_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    const QString door =
        line(QStringLiteral("10.0.0.1"), QStringLiteral("Door"), 1, QStringLiteral("10:00:00 AM"));
    QTest::newRow("same device, other time and round trip")
        << door
        << line(QStringLiteral("10.0.0.1"), QStringLiteral("Door"), 1, QStringLiteral("11:30:00 AM"), 7)
        << true;
    QTest::newRow("same device, OK line")
        << door << QString(door).replace(QStringLiteral("ER- "), QStringLiteral("OK- ")) << true;
    QTest::newRow("renamed device is the same device")
        << door
        << line(QStringLiteral("10.0.0.1"), QStringLiteral("Front door"), 1, QStringLiteral("1:00:00 PM"))
        << true;
    QTest::newRow("other machine number")
        << door << line(QStringLiteral("10.0.0.1"), QStringLiteral("Door"), 2, QStringLiteral("10:00:00 AM"))
        << false;
    // These two would match if addresses were compared by their beginning.
    QTest::newRow("address that starts alike")
        << door << line(QStringLiteral("10.0.0.15"), QStringLiteral("Door"), 1, QStringLiteral("10:00:00 AM"))
        << false;
    // A name may contain the characters that separate the fields, so the number has to be found
    // from the end: both lines end in "/12), Time : 0 ms".
    QTest::newRow("name holding a slash and a bracket")
        << line(QStringLiteral("10.0.0.2"), QStringLiteral("Hall (A)/B"), 12, QStringLiteral("10:00:00 AM"))
        << line(QStringLiteral("10.0.0.2"), QStringLiteral("x/y), Time : z"), 12,
                QStringLiteral("9:00:00 AM"))
        << true;
    // Read from the front, "(x/7), Time : 1 ms/12), Time : 0 ms" would give number 7 and match the
    // second line; read from the end it gives 12.
    QTest::newRow("name holding the time field, other number")
        << line(QStringLiteral("10.0.0.2"), QStringLiteral("x/7), Time : 1 ms"), 12,
                QStringLiteral("1:00 AM"))
        << line(QStringLiteral("10.0.0.2"), QStringLiteral("x"), 7, QStringLiteral("1:00 AM")) << false;
    QTest::newRow("negative machine number, same device")
        << line(QStringLiteral("10.0.0.3"), QStringLiteral("Gate"), -7, QStringLiteral("10:00:00 AM"))
        << line(QStringLiteral("10.0.0.3"), QStringLiteral("Gate"), -7, QStringLiteral("11:00:00 AM"), 4)
        << true;
    // The sign is part of the number, so -7 and 7 are two devices.
    QTest::newRow("negative and positive machine number")
        << line(QStringLiteral("10.0.0.3"), QStringLiteral("Gate"), -7, QStringLiteral("10:00:00 AM"))
        << line(QStringLiteral("10.0.0.3"), QStringLiteral("Gate"), 7, QStringLiteral("10:00:00 AM"))
        << false;
    // A minus without digits is no number. Both lines then stand for themselves, and since their
    // times x and y differ, so do their keys.
    QTest::newRow("a lone minus is unparsed")
        << QStringLiteral("ER- Date/Time: x, IP: 10.0.0.1 (Door/-), Time : 0 ms")
        << QStringLiteral("ER- Date/Time: y, IP: 10.0.0.1 (Door/-), Time : 0 ms") << false;
    QTest::newRow("unparsed lines are their own devices")
        << QStringLiteral("The log size is to large.") << QStringLiteral("The log size is to large.") << true;
    QTest::newRow("unparsed line differs from another")
        << QStringLiteral("ER- no address here") << QStringLiteral("ER- no address there") << false;
    QTest::newRow("machine number not digits is unparsed")
        << QStringLiteral("ER- Date/Time: x, IP: 10.0.0.1 (Door/a1), Time : 0 ms")
        << QStringLiteral("ER- Date/Time: y, IP: 10.0.0.1 (Door/a1), Time : 0 ms") << false;
}

void TestOutboxRules::deviceKey()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // Compares the keys with each other and not with a fixed text, so their form is free to
    // change.
    QCOMPARE(notify::deviceKeyOf(a) == notify::deviceKeyOf(b), same);
}

// The reports are given newest first, and the first line met for a device in that order is the one
// to keep. The expected lists fix the order of the result too.
void TestOutboxRules::merge_data()
{
    QTest::addColumn<QList<QStringList>>("newestFirst");
    QTest::addColumn<QStringList>("merged");

    const QString x1 = line(QStringLiteral("10.0.0.1"), QStringLiteral("X"), 1, QStringLiteral("1:00:00 AM"));
    const QString x2 = line(QStringLiteral("10.0.0.1"), QStringLiteral("X"), 1, QStringLiteral("2:00:00 AM"));
    const QString x3 = line(QStringLiteral("10.0.0.1"), QStringLiteral("X"), 1, QStringLiteral("3:00:00 AM"));
    const QString y1 = line(QStringLiteral("10.0.0.2"), QStringLiteral("Y"), 1, QStringLiteral("1:00:00 AM"));
    const QString z2 = line(QStringLiteral("10.0.0.3"), QStringLiteral("Z"), 1, QStringLiteral("2:00:00 AM"));
    const QString big = QStringLiteral("The log size is to large.");

    QTest::newRow("single report unchanged") << QList<QStringList>{{x1, y1}} << QStringList{x1, y1};
    // X is in both reports: x2 is newer, so x1 is dropped. y1 has no newer line and is added
    // behind the lines of the newest report.
    QTest::newRow("newest line per device, newest report's order first")
        << QList<QStringList>{{z2, x2}, {x1, y1}} << QStringList{z2, x2, y1};
    QTest::newRow("three reports") << QList<QStringList>{{x3}, {x2, z2}, {x1, y1}} << QStringList{x3, z2, y1};
    // The log size line names no device, so it is its own key and follows the same rule: three
    // copies become one.
    QTest::newRow("same line twice in one report kept once")
        << QList<QStringList>{{big, x2, big}, {big, x1}} << QStringList{big, x2};
    // The outage lines name no device either, so by the device rule alone each distinct one would
    // be kept. They describe the state at the time of their report and therefore follow a rule of
    // their own.
    const QString cut =
        QStringLiteral("Outage: 10.0.0.0/24 - 3 of 3 devices silent; the path ends after 10.9.0.1 (hop 2)");
    const QString cutEarlier =
        QStringLiteral("Outage: 10.0.0.0/24 - 2 of 3 devices silent; the path ends after 10.9.0.2 (hop 3)");
    const QString down = QStringLiteral("Outage: this machine's own network appears to be down");
    // down and cutEarlier come from older reports and go; cut stays, once, because the newest
    // report has it. x3 and z2 are the newest lines of their devices, and y1 is added from the
    // oldest report.
    QTest::newRow("only the newest report's outage lines")
        << QList<QStringList>{{cut, x3, z2}, {down, x2}, {cutEarlier, cut, x1, y1}}
        << QStringList{cut, x3, z2, y1};
    // An outage that the newest report no longer mentions must not come back through the merge,
    // while the device line y1 is still kept.
    QTest::newRow("none when the newest report has none")
        << QList<QStringList>{{x2}, {down, x1, y1}} << QStringList{x2, y1};
}

void TestOutboxRules::merge()
{
    QFETCH(QList<QStringList>, newestFirst);
    QFETCH(QStringList, merged);
    QCOMPARE(notify::mergeReportLines(newestFirst), merged);
}

void TestOutboxRules::replacesText()
{
    const QDateTime since(QDate(2026, 12, 16), QTime(21, 0, 0));
    QCOMPARE(notify::replacesLine(3, since),
             QStringLiteral("This report replaces 3 earlier reports that could not be sent since 2026-12-16 "
                            "21:00:00."));
    QCOMPARE(notify::replacesLine(1, since),
             QStringLiteral("This report replaces 1 earlier report that could not be sent since 2026-12-16 "
                            "21:00:00."));
    // The lines come first and the sentence about the replaced reports last, all ended by CR LF.
    // reportLines() therefore finds three lines: a, b and that sentence; the final CR LF makes no
    // empty fourth.
    const QString body = notify::mergedReportBody({QStringLiteral("a"), QStringLiteral("b")}, 2, since);
    QVERIFY(body.startsWith(QStringLiteral("a\r\nb\r\nThis report replaces 2 ")));
    QVERIFY(body.endsWith(QStringLiteral(".\r\n")));
    QCOMPARE(notify::reportLines(body).size(), 3);
}

// Writes with toFileData() and reads with fromFileData(), all in memory. A merged message comes
// first, then an unmerged one, then JSON changed by hand to show how the reader treats a list that
// does not fit the body and a field that is absent.
void TestOutboxRules::fileRoundTrip()
{
    const notify::OutboxMessage m = sampleMessage();
    const notify::OutboxMessage::Parsed back = notify::OutboxMessage::fromFileData(m.toFileData());
    QVERIFY2(back.ok, qPrintable(back.error));
    QCOMPARE(back.message, m);
    // The Date header comes out the same, offset included, whatever the local zone is.
    QCOMPARE(back.message.date.toString(Qt::RFC2822Date), QStringLiteral("16 Dec 2026 21:00:05 +0100"));
    // Equal QDateTime values may have different offsets, so the offset needs a check of its own.
    QCOMPARE(back.message.date.offsetFromUtc(), 3600);

    notify::OutboxMessage plain = m;
    plain.kind = notify::MessageKind::FailureReport;
    plain.replaces = 0;
    // With no replaced report there is no time: the invalid date must come back invalid and not as
    // some moment.
    plain.replacesSince = QDateTime();
    plain.sequence = 1;
    plain.stormThreshold = 25;
    plain.deviceLines.clear(); // an unmerged report's lines are its body's
    const notify::OutboxMessage::Parsed again = notify::OutboxMessage::fromFileData(plain.toFileData());
    QVERIFY2(again.ok, qPrintable(again.error));
    QCOMPARE(again.message, plain);
    QVERIFY(!again.message.replacesSince.isValid());
    const QStringList bodyLines{QStringLiteral("OK- line one"), QStringLiteral("\"quoted\" \\ back\tslash"),
                                QStringLiteral("\u00c4rger")};
    // Worked out from the body, as the list is empty; the trailing CR LF gives no fourth line.
    QCOMPARE(again.message.reportDeviceLines(), bodyLines);
    // The file lists them all the same, for an agent that reads them from there.
    QCOMPARE(
        QJsonDocument::fromJson(plain.toFileData()).object().value(QStringLiteral("deviceLines")).toArray(),
        QJsonArray::fromStringList(bodyLines));
    // An unmerged report read from a file has its body's lines, whatever the file lists.
    QJsonObject listed = QJsonDocument::fromJson(plain.toFileData()).object();
    listed.insert(QStringLiteral("deviceLines"), QJsonArray{QStringLiteral("ER- stale")});
    QCOMPARE(notify::OutboxMessage::fromFileData(QJsonDocument(listed).toJson()).message.reportDeviceLines(),
             bodyLines);
    notify::OutboxMessage clear = plain;
    clear.kind = notify::MessageKind::AllClear;
    // An all-clear has no device lines to merge, although its body holds text.
    QVERIFY(clear.reportDeviceLines().isEmpty());

    QJsonObject o = QJsonDocument::fromJson(m.toFileData()).object();
    QCOMPARE(o.value(QStringLiteral("format")).toString(), QStringLiteral("telvar-outbox-message"));
    QCOMPARE(o.value(QStringLiteral("version")).toInt(), 1);

    // A file from before StormThreshold has no such field: it is the mail it was made for, whole.
    o = QJsonDocument::fromJson(plain.toFileData()).object();
    QCOMPARE(o.value(QStringLiteral("stormThreshold")).toInt(), 25);
    o.remove(QStringLiteral("stormThreshold"));
    const notify::OutboxMessage::Parsed older =
        notify::OutboxMessage::fromFileData(QJsonDocument(o).toJson());
    QVERIFY2(older.ok, qPrintable(older.error));
    notify::OutboxMessage whole = plain;
    whole.stormThreshold = 0;
    QCOMPARE(older.message, whole);
}

// The file's text is written in pieces; whatever a field holds must read back the same.
void TestOutboxRules::fileTextEscapes_data()
{
    QTest::addColumn<QString>("text");
    const QString satellite = QStringLiteral("\U0001F4E1");
    // JSON requires escapes for the characters below U+0020; U+007F lies outside that range and
    // may stand as it is.
    QTest::newRow("control characters") << QStringLiteral("a\u0001b\u001f\b\f\u007f");
    // The text ends in a back slash and a quote; one missed escape would end the JSON string early
    // or swallow its closing quote.
    QTest::newRow("quotes and back slashes") << QStringLiteral("\\\"\\\\\"");
    QTest::newRow("outside the basic plane") << satellite + QStringLiteral(" \u00e4\u4e2d");
    // A line longer than the writer's buffer, and a text of many buffers.
    QTest::newRow("long line") << QString(70000, u'a') + satellite + QString(20, u'b');
    QTest::newRow("many buffers") << QStringLiteral("ER- line \u00e4\r\n").repeated(20000);
}

void TestOutboxRules::fileTextEscapes()
{
    QFETCH(QString, text);
    notify::OutboxMessage m = sampleMessage();
    m.subject = text;
    m.body = text + text;
    // The empty entry in the middle must not be dropped. The list comes back as written because
    // the sample is a merged report; for an unmerged one the body's lines would take its place.
    m.deviceLines = {text, QString(), text};
    const notify::OutboxMessage::Parsed back = notify::OutboxMessage::fromFileData(m.toFileData());
    QVERIFY2(back.ok, qPrintable(back.error));
    QCOMPARE(back.message.subject, m.subject);
    QCOMPARE(back.message.body, m.body);
    QCOMPARE(back.message.deviceLines, m.deviceLines);
    // The single fields are compared first so that a failure names the field; this line covers the
    // rest.
    QCOMPARE(back.message, m);
}

// A surrogate without its pair is written as U+FFFD and leaves the fields after it whole.
void TestOutboxRules::fileLoneSurrogate()
{
    notify::OutboxMessage m = sampleMessage();
    // The high half stands last and the low half below stands first, so neither has a neighbour in
    // its text that could complete it.
    m.subject = QStringLiteral("a") + QChar(0xd800);
    m.account = QChar(0xdc00) + QStringLiteral("b@site.test");
    const notify::OutboxMessage::Parsed back = notify::OutboxMessage::fromFileData(m.toFileData());
    QVERIFY2(back.ok, qPrintable(back.error));
    QCOMPARE(back.message.subject, QStringLiteral("a\ufffd"));
    QCOMPARE(back.message.account, QStringLiteral("\ufffdb@site.test"));
    QCOMPARE(back.message.body, m.body);
}

void TestOutboxRules::fileWriteRefused()
{
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    // The buffer is open for reading alone, so writes to it fail. writeFileData must pass that on,
    // or a message that was not stored would count as kept.
    QVERIFY(!sampleMessage().writeFileData(readOnly));
}

void TestOutboxRules::fileRejected_data()
{
    QTest::addColumn<QByteArray>("data");

    const QJsonObject good = QJsonDocument::fromJson(sampleMessage().toFileData()).object();
    // Changes one field of a good file, so that a refusal can have no other reason; an undefined
    // value removes the field.
    auto with = [&good](const QString &field, const QJsonValue &value) {
        QJsonObject o = good;
        if (value.isUndefined())
            o.remove(field);
        else
            o.insert(field, value);
        return QJsonDocument(o).toJson();
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut short") << sampleMessage().toFileData().chopped(20);
    QTest::newRow("not an object") << QByteArray("[1,2]");
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end: 3 bytes and 7 letters make 10.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02garbage", 10);
    QTest::newRow("foreign JSON") << QByteArray("{\"name\": \"something else\"}");
    QTest::newRow("other format") << with(QStringLiteral("format"), QStringLiteral("other"));
    // A newer version could give the fields another meaning, so it is refused as a whole and not
    // read in part.
    QTest::newRow("newer version") << with(QStringLiteral("version"), 2);
    QTest::newRow("version as text") << with(QStringLiteral("version"), QStringLiteral("1"));
    // stormThreshold is not among these fields: a file without it is accepted, as fileRoundTrip
    // shows.
    for (const QString &field :
         {QStringLiteral("sequence"), QStringLiteral("kind"), QStringLiteral("recipient"),
          QStringLiteral("account"), QStringLiteral("subject"), QStringLiteral("body"),
          QStringLiteral("deviceLines"), QStringLiteral("date"), QStringLiteral("messageId"),
          QStringLiteral("created"), QStringLiteral("nextAttempt"), QStringLiteral("attempts"),
          QStringLiteral("replaces"), QStringLiteral("replacesSince"), QStringLiteral("lastError")})
        QTest::addRow("missing %s", qPrintable(field)) << with(field, QJsonValue(QJsonValue::Undefined));
    QTest::newRow("unknown kind") << with(QStringLiteral("kind"), QStringLiteral("reminder"));
    QTest::newRow("empty recipient") << with(QStringLiteral("recipient"), QString());
    QTest::newRow("negative attempts") << with(QStringLiteral("attempts"), -1);
    // A number with a fraction must be refused and not cut to 1.
    QTest::newRow("fractional sequence") << with(QStringLiteral("sequence"), 1.5);
    QTest::newRow("date not a date") << with(QStringLiteral("date"), QStringLiteral("yesterday"));
    QTest::newRow("device line not text") << with(QStringLiteral("deviceLines"), QJsonArray{1});
    // The stored ID goes into the mail's header, where the line break would start a Bcc field.
    QTest::newRow("Message-ID with a line break")
        << with(QStringLiteral("messageId"), QStringLiteral("<a@b>\r\nBcc: x@y"));
    QTest::newRow("negative storm threshold") << with(QStringLiteral("stormThreshold"), -1);
    QTest::newRow("storm threshold as text") << with(QStringLiteral("stormThreshold"), QStringLiteral("5"));
    // The sample replaces 2 reports, and null leaves open since when.
    QTest::newRow("replaces without since") << with(QStringLiteral("replacesSince"), QJsonValue());
}

void TestOutboxRules::fileRejected()
{
    QFETCH(QByteArray, data);
    const notify::OutboxMessage::Parsed parsed = notify::OutboxMessage::fromFileData(data);
    QVERIFY(!parsed.ok);
    QVERIFY(!parsed.error.isEmpty());
}

// A message read back from its file must give the same mail as before, byte for byte. With Date
// and Message-ID kept, a receiver can recognise a repeated mail as the same one.
void TestOutboxRules::fixedDateAndMessageId()
{
    const notify::OutboxMessage m = sampleMessage();
    const notify::OutboxMessage back = notify::OutboxMessage::fromFileData(m.toFileData()).message;
    const notify::MailMessage first =
        notify::composeMessage(m.account, m.recipient, m.subject, m.body, m.date, m.messageId);
    const notify::MailMessage again = notify::composeMessage(back.account, back.recipient, back.subject,
                                                             back.body, back.date, back.messageId);
    QVERIFY(first.ok);
    QCOMPARE(again.bytes(), first.bytes());
    QVERIFY(first.bytes().startsWith("Date: 16 Dec 2026 21:00:05 +0100\r\nMessage-ID: <0f1e2d3c-"));

    // Without a Message-ID each message gets a new one; one that could inject a header is refused.
    const notify::MailMessage fresh =
        notify::composeMessage(m.account, m.recipient, m.subject, m.body, m.date);
    QVERIFY(fresh.ok && fresh.bytes() != first.bytes());
    QVERIFY(!notify::composeMessage(m.account, m.recipient, m.subject, m.body, m.date,
                                    QStringLiteral("<a@b>\r\nBcc: x@y"))
                 .ok);
    // An ID that the program makes itself must pass its own check, or it would be refused when
    // used in a message.
    QVERIFY(notify::isUsableMessageId(notify::newMessageId(m.account)));
}

QTEST_GUILESS_MAIN(TestOutboxRules)
#include "tst_outboxrules.moc"
