// The storm mail: which lines a failure report's body keeps above StormThreshold, the CSV file
// that carries all of them, and the multipart message as Python's email package reads it back.

#include "mimereader.h"

#include "notify/mailmessage.h"
#include "notify/reportlinescsv.h"
#include "notify/stormmail.h"

#include <QJsonArray>
#include <QTest>
#include <QTimeZone>

namespace {

// Both are fixed so that results do not depend on the clock or the machine's time zone. The zone
// is an offset of 3600 seconds, and the file name carries the minute in that same offset, without
// the seconds: 11:45:30 gives 1145.
const QDateTime date(QDate(2026, 12, 17), QTime(11, 45, 30), QTimeZone(3600));
const QString fileName = QStringLiteral("silent-devices-20261217-1145.csv");

QString device(int n, const QString &name = {})
{
    return QStringLiteral("ER- Date/Time: 17.12.2026 11:45:%1, IP: 198.18.1.%2 (%3/%2), Time : 0 ms")
        .arg(n % 60, 2, 10, QLatin1Char('0'))
        .arg(n)
        .arg(name.isEmpty() ? QStringLiteral("Dev%1").arg(n) : name);
}

// Both ends are included: devices(1, 5) gives five lines, and devices(1, 12) starts with the same
// lines as devices(1, 3).
QStringList devices(int from, int to)
{
    QStringList lines;
    for (int n = from; n <= to; ++n)
        lines << device(n);
    return lines;
}

// The addresses device() writes for the same range, so a row can state its CSV column by the same
// numbers as its report.
QStringList addresses(int from, int to)
{
    QStringList out;
    for (int n = from; n <= to; ++n)
        out << QStringLiteral("198.18.1.%1").arg(n);
    return out;
}

// CR LF follows the last line too; the comparisons of whole bodies rely on it.
QString text(const QStringList &lines)
{
    QString out;
    for (const QString &line : lines)
        out += line + QStringLiteral("\r\n");
    return out;
}

// The line that stands in for the cut device lines. Both numbers count device lines only: 12
// devices cut to 3 read as more(9, 12), however many summary lines the report has.
QString more(int hidden, int all)
{
    return QStringLiteral("\u2026 and %1 more, all %2 are in the attached file %3")
        .arg(hidden)
        .arg(all)
        .arg(fileName);
}

// The summary lines and the note below do not start with "ER- ", which is how shaping() tells
// device lines from the rest.
const QString outage1 =
    QStringLiteral("Outage: 198.18.1.0/24 - 12 of 12 devices silent; the path ends after 198.18.0.5 (hop 3)");
const QString outage2 = QStringLiteral("Outage: 198.18.2.0/24 - 9 of 10 devices silent; no router answers");
const QString mergeNote = QStringLiteral(
    "This report replaces 2 earlier reports that could not be sent since 2026-12-17 10:00:00.");

} // namespace

// Qt Test runs each slot as a case and feeds a slot from its _data partner, once per row. The
// cases follow the mail's own path: stormMail() splits the report into body and attachment,
// composeMessage() turns both into bytes, and readMime() reads these back. The report is built
// from the helpers above, so expected bodies come from the same lines as the input.
class TestStormMail : public QObject
{
    Q_OBJECT

private slots:
    void shaping_data();
    void shaping();
    void csvQuotingAndFields();
    void multipartReadBack_data();
    void multipartReadBack();
    void sameMessageSameBytes();
    void unusableAttachmentName();
};

void TestStormMail::shaping_data()
{
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QStringList>("body");         // empty: the report unchanged, nothing attached
    QTest::addColumn<QStringList>("csvAddresses"); // the Address column of the CSV rows

    QTest::newRow("threshold 0: every line, nothing attached")
        << devices(1, 40) << 0 << QStringList() << QStringList();
    QTest::newRow("below the threshold") << devices(1, 4) << 5 << QStringList() << QStringList();
    QTest::newRow("at the threshold") << devices(1, 5) << 5 << QStringList() << QStringList();
    // The limit itself still passes whole, as the row before shows; the sixth device is the first
    // to cause a cut. The CSV then lists all six, not just the hidden one.
    QTest::newRow("one above") << devices(1, 6) << 5 << (devices(1, 5) << more(1, 6)) << addresses(1, 6);
    // 12 devices against a threshold of 3: both outage lines stay, three devices follow, and 9 are
    // hidden. The outage lines do not appear in the CSV.
    QTest::newRow("summary lines lead and are not cut")
        << (QStringList{outage1, outage2} << devices(1, 12)) << 3
        << (QStringList{outage1, outage2} << devices(1, 3) << more(9, 12)) << addresses(1, 12);
    // Five lines in all, but only three are devices, which is not above 3.
    QTest::newRow("summary lines do not count")
        << (QStringList{outage1, outage2} << devices(1, 3)) << 3 << QStringList() << QStringList();
    QTest::newRow("a merged report's note stays after the devices")
        << (devices(1, 4) << mergeNote) << 2 << (devices(1, 2) << more(2, 4) << mergeNote) << addresses(1, 4);
    // The names cover a Latin letter with an umlaut, a CJK character and one beyond the 16-bit
    // range, which takes two QChars and four UTF-8 bytes.
    QTest::newRow("non-ASCII names") << QStringList{device(1, QStringLiteral("T\u00fcr S\u00fcd")),
                                                    device(2, QStringLiteral("\u9580")),
                                                    device(3, QStringLiteral("Caf\u00e9 \U0001F6AA"))}
                                     << 1
                                     << QStringList{device(1, QStringLiteral("T\u00fcr S\u00fcd")),
                                                    more(2, 3)}
                                     << addresses(1, 3);
}

void TestStormMail::shaping()
{
    QFETCH(QStringList, report);
    QFETCH(int, threshold);
    QFETCH(QStringList, body);
    QFETCH(QStringList, csvAddresses);

    const notify::StormMail mail = notify::stormMail(text(report), threshold, date);
    // An empty list cannot be confused with an expected body, since a shortened one holds at least
    // the "more" line.
    if (body.isEmpty()) {
        QCOMPARE(mail.body, text(report));
        QVERIFY(mail.attachments.isEmpty());
        return;
    }
    QCOMPARE(mail.body, text(body));
    QCOMPARE(mail.attachments.size(), 1);
    const notify::MailAttachment &csv = mail.attachments.first();
    QCOMPARE(csv.fileName, fileName);
    QVERIFY(csv.mediaType.startsWith("text/csv; charset=UTF-8"));

    // Every device line of the report is a row, in order, and the rows say what the lines say.
    const QList<QByteArray> rows = csv.data.split('\n');
    // Splitting at LF leaves the CR on each row, so the header is compared with it.
    QCOMPARE(rows.first(), QByteArray("Status,Date/Time,Address,Name,MachNo,Time ms\r"));
    QCOMPARE(rows.last(), QByteArray()); // the last row ends with CR LF too
    QStringList addresses;
    QStringList deviceLines;
    for (const QString &line : report) {
        if (line.startsWith(QLatin1String("ER- ")))
            deviceLines << line;
    }
    // The header and the empty piece after the final line end are not devices: 6 devices give 8
    // pieces.
    QCOMPARE(rows.size() - 2, deviceLines.size());
    for (qsizetype i = 0; i < deviceLines.size(); ++i) {
        // Row i + 1 skips the header, and chopped(1) drops the CR. A plain split at commas is
        // enough because no name in these rows holds a comma or a quote; csvQuotingAndFields()
        // covers those.
        const QStringList fields = QString::fromUtf8(rows.at(i + 1).chopped(1)).split(u',');
        QCOMPARE(fields.size(), 6);
        addresses << fields.at(2);
        // Rebuilding the line from its fields proves that nothing was lost or moved between
        // columns. The one arg() call fills all places at once, so a percent sign in a field would
        // not be taken for a place.
        QCOMPARE(QStringLiteral("%1- Date/Time: %2, IP: %3 (%4/%5), Time : %6 ms")
                     .arg(fields.at(0), fields.at(1), fields.at(2), fields.at(3), fields.at(4), fields.at(5)),
                 deviceLines.at(i));
    }
    QCOMPARE(addresses, csvAddresses);
}

void TestStormMail::csvQuotingAndFields()
{
    // Names as an Access table may hold them: a comma, quotes, '/' and ')' inside, a line that
    // is not a device line, and a leading '=' (kept as it is, like the device list's export).
    const QStringList lines{
        QStringLiteral("ER- Date/Time: 17.12.2026 11:45:00, IP: 198.18.1.1 (Lager, Nord/1), Time : 0 ms"),
        QStringLiteral("ER- Date/Time: 17.12.2026 11:45:00, IP: 198.18.1.2 (Tor \"A\"/-2), Time : 0 ms"),
        QStringLiteral(
            "ER- Date/Time: 17.12.2026 11:45:00, IP: 198.18.1.3 (T\u00fcr/S\u00fcd (alt)/3), Time : 12 ms"),
        QStringLiteral("ER- Date/Time: 17.12.2026 11:45:00, IP: 198.18.1.4 (=1+1/4), Time : 0 ms"),
        QStringLiteral("a line of, another \"shape\""),
    };
    const QByteArray expected = "Status,Date/Time,Address,Name,MachNo,Time ms\r\n"
                                "ER,17.12.2026 11:45:00,198.18.1.1,\"Lager, Nord\",1,0\r\n"
                                "ER,17.12.2026 11:45:00,198.18.1.2,\"Tor \"\"A\"\"\",-2,0\r\n"
                                "ER,17.12.2026 11:45:00,198.18.1.3,T\xc3\xbcr/S\xc3\xbc"
                                "d (alt),3,12\r\n"
                                "ER,17.12.2026 11:45:00,198.18.1.4,=1+1,4,0\r\n"
                                ",,,\"a line of, another \"\"shape\"\"\",,\r\n";
    QCOMPARE(notify::reportLinesCsv(lines), expected);
}

// There are no expected columns: the reading side is compared with what stormMail() produced.
void TestStormMail::multipartReadBack_data()
{
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<int>("threshold");

    // 300 devices against 20 give an attachment of many lines, and the first name's comma makes
    // its CSV field a quoted one.
    QTest::newRow("storm with summary and non-ASCII names")
        << (QStringList{outage1} << device(1, QStringLiteral("T\u00fcr, S\u00fcd")) << devices(2, 300)) << 20;
    // Lines that look like MIME delimiters and a body line "." must come through as text.
    QTest::newRow("delimiter-like lines")
        << (QStringList{QStringLiteral("--=_telvar_"), QStringLiteral("."), QStringLiteral("--")}
            << devices(1, 5))
        << 2;
    // Without an attachment the message must not become multipart, so this row expects text/plain.
    QTest::newRow("below the threshold: a plain text message") << devices(1, 5) << 20;
}

void TestStormMail::multipartReadBack()
{
    QFETCH(QStringList, report);
    QFETCH(int, threshold);

    const notify::StormMail mail = notify::stormMail(text(report), threshold, date);
    const QString subject = QStringLiteral("Ger\u00e4te ohne Antwort");
    const notify::MailMessage message =
        notify::composeMessage(QStringLiteral("agent@site.test"), QStringLiteral("ops@example.test"), subject,
                               mail.body, date, QStringLiteral("<storm-1@site.test>"), mail.attachments);
    QVERIFY2(message.ok, qPrintable(message.error));
    // Splitting at LF leaves the CR in the count. 998 characters is the limit for a mail line, so
    // long text has to be encoded or wrapped.
    for (const QByteArray &line : message.bytes().split('\n'))
        QVERIFY2(line.size() <= 999, line.left(80).constData()); // 998 and the CR

    QString error;
    const QJsonObject read = readMime(message.bytes(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Python's parser records malformed structure as defects instead of failing, so a message can
    // be read without an error and still be broken.
    QCOMPARE(read.value(QStringLiteral("defects")).toArray(), QJsonArray());
    QCOMPARE(read.value(QStringLiteral("subject")).toString(), subject);
    QCOMPARE(read.value(QStringLiteral("body")).toString(), mail.body);
    const QJsonArray attachments = read.value(QStringLiteral("attachments")).toArray();
    // The sizes are compared first because the loop uses one index for both lists.
    QCOMPARE(attachments.size(), mail.attachments.size());
    QCOMPARE(read.value(QStringLiteral("content_type")).toString(),
             mail.attachments.isEmpty() ? QStringLiteral("text/plain") : QStringLiteral("multipart/mixed"));
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        const QJsonObject got = attachments.at(i).toObject();
        QCOMPARE(got.value(QStringLiteral("filename")).toString(), mail.attachments.at(i).fileName);
        QCOMPARE(got.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/csv"));
        // The charset reads back in lower case although the media type spells it UTF-8.
        QCOMPARE(got.value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
        QCOMPARE(got.value(QStringLiteral("transfer_encoding")).toString(), QStringLiteral("base64"));
        // The data comes back as a JSON string, which is lossless here because the CSV is UTF-8
        // text.
        QCOMPARE(got.value(QStringLiteral("data")).toString().toUtf8(), mail.attachments.at(i).data);
    }
}

void TestStormMail::sameMessageSameBytes()
{
    // Every attempt of a waiting message composes it anew; it must stay the same message.
    const notify::StormMail mail = notify::stormMail(text(devices(1, 50)), 10, date);
    // Only the body varies between calls. Date and message ID are passed in, so a difference in
    // the bytes can come only from the body.
    auto compose = [&mail](const QString &body) {
        return notify::composeMessage(QStringLiteral("agent@site.test"), QStringLiteral("ops@example.test"),
                                      QStringLiteral("s"), body, date, QStringLiteral("<storm-2@site.test>"),
                                      mail.attachments);
    };
    const notify::MailMessage first = compose(mail.body);
    QVERIFY(first.ok);
    QCOMPARE(compose(mail.body).bytes(), first.bytes());
    // Another content gets another boundary, and the boundary never stands in the text it bounds.
    const notify::MailMessage other = compose(mail.body + QStringLiteral("x\r\n"));
    QVERIFY(other.ok);
    const auto boundaryOf = [](const QByteArray &data) {
        // 10 is the length of boundary=" with its opening quote; the value runs from there to the
        // closing quote.
        const qsizetype at = data.indexOf("boundary=\"") + 10;
        return data.mid(at, data.indexOf('"', at) - at);
    };
    QVERIFY(boundaryOf(first.bytes()) != boundaryOf(other.bytes()));
    // Neither quoted-printable nor base64 text can contain "=_", so a boundary with it cannot
    // occur inside an encoded part.
    QVERIFY(boundaryOf(first.bytes()).contains("=_"));
    QVERIFY(!mail.body.toUtf8().contains(boundaryOf(first.bytes())));
}

void TestStormMail::unusableAttachmentName()
{
    // An empty name, a quote that would end the quoted file name early, a line break that would
    // start a header of its own, and a non-ASCII letter: each must be refused, not repaired.
    for (const QString &name : {QString(), QStringLiteral("a\"b.csv"), QStringLiteral("a\r\nBcc: x.csv"),
                                QStringLiteral("T\u00fcr.csv")}) {
        const notify::MailMessage message = notify::composeMessage(
            QStringLiteral("agent@site.test"), QStringLiteral("ops@example.test"), QStringLiteral("s"),
            QStringLiteral("b\r\n"), date, {}, {{name, "text/csv", "a\r\n"}});
        QVERIFY2(!message.ok, qPrintable(name));
        // A refused message has no bytes at all, so a caller that overlooks ok has no half-built
        // message to send.
        QVERIFY(message.bytes().isEmpty());
    }
}

// Runs the slots with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestStormMail)
#include "tst_stormmail.moc"
