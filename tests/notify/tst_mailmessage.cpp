/*
 * Checks how a mail is put together: its header fields, the rule for usable addresses, the
 * complete message and the same message read in chunks. Header fields go through decodeField,
 * which undoes the encoding and checks the line shapes, so the encoder is not measured against
 * itself. The body tests compare the message with text that was encoded in one go. Several rows
 * place surrogate pairs around the cut at 4096 characters, where an encoder that works in slices
 * can lose or split a character.
 */
#include "notify/mailmessage.h"
#include "notify/mailstream.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>
#include <QTimeZone>

namespace {

// A file to attach: name and content.
using MailAttachmentRow = std::pair<QString, QByteArray>;

// Decodes a header field written by encodeHeaderField back to its value, checking the shape of
// every line and encoded word on the way. Independent of the encoder's own arithmetic.
struct Decoded
{
    bool wellFormed = true;
    QString why;
    QString value;
};

// Works in three passes: the raw lines are checked for CR, LF and folding, then the field is
// unfolded, then it is read either as plain text or as a row of encoded words. The first broken
// rule ends the work and is named in why.
Decoded decodeField(const QByteArray &field, const QByteArray &name)
{
    Decoded d;
    auto bad = [&d](const QString &why) {
        d.wellFormed = false;
        d.why = why;
        return d;
    };
    // An empty value may be written as the bare name and colon; otherwise a blank must follow the
    // colon.
    if (!field.startsWith(QByteArray(name + ": ")) && field != QByteArray(name + ":"))
        return bad(QStringLiteral("no field name"));
    const QList<QByteArray> lines = field.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = i + 1 < lines.size() ? lines.at(i).chopped(1) : lines.at(i);
        if (i + 1 < lines.size() && !lines.at(i).endsWith('\r'))
            return bad(QStringLiteral("bare LF"));
        if (line.contains('\r'))
            return bad(QStringLiteral("bare CR"));
        // A line that starts without a blank would be read as a new header field instead of as
        // more of this one.
        if (i > 0 && !line.startsWith(' '))
            return bad(QStringLiteral("continuation line without a blank"));
        if (line.trimmed().isEmpty() && i > 0)
            return bad(QStringLiteral("blank continuation line"));
    }
    // Removing just the CR LF keeps the blank that starts a continuation line: "Subject: a\r\n b"
    // becomes "Subject: a b", and without the name, the colon and the first blank "a b" is left.
    QByteArray unfolded = field;
    unfolded.replace("\r\n", "");
    unfolded = unfolded.mid(name.size() + 1);
    if (unfolded.startsWith(' '))
        unfolded = unfolded.mid(1);

    static const QRegularExpression word(QStringLiteral("^=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=$"));
    if (!field.contains("=?")) {
        d.value = QString::fromLatin1(unfolded);
        return d;
    }
    // RFC 2047 allows 76 characters for a line that holds an encoded word; the CR is not counted.
    for (const QByteArray &piece : lines) {
        const QByteArray line = piece.endsWith('\r') ? piece.chopped(1) : piece;
        if (line.size() > 76)
            return bad(QStringLiteral("line longer than 76: ") + QString::fromLatin1(line));
    }
    QByteArray utf8;
    // The blank between two neighbouring encoded words belongs to the folding and not to the
    // value, so splitting there drops it. Plain text mixed with encoded words does not match the
    // pattern and is refused.
    for (const QByteArray &token : unfolded.split(' ')) {
        const QRegularExpressionMatch m = word.match(QString::fromLatin1(token));
        if (!m.hasMatch())
            return bad(QStringLiteral("not an encoded word: ") + QString::fromLatin1(token));
        if (token.size() > 75)
            return bad(QStringLiteral("encoded word longer than 75"));
        const QByteArray raw = QByteArray::fromBase64(m.captured(1).toLatin1());
        // A new decoder per word makes a character that is split over two words an error. The
        // decoding takes place when the result becomes a QString, so hasError() must be asked
        // after that.
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString piece = strict(raw);
        if (strict.hasError())
            return bad(QStringLiteral("word splits a character"));
        d.value += piece;
    }
    return d;
}

} // namespace

// Qt Test finds the tests among the private slots and pairs a test with its table by the suffix
// _data; renaming one of the two alone would separate them.
class TestMailMessage : public QObject
{
    Q_OBJECT

private slots:
    void encodeHeaderField_data();
    void encodeHeaderField();
    void rejectsLineBreaks_data();
    void rejectsLineBreaks();
    void usableMailbox_data();
    void usableMailbox();
    void senderAddress();
    void composeMessage_data();
    void composeMessage();
    void streamedText_data();
    void streamedText();
};

void TestMailMessage::encodeHeaderField_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("encoded");

    QTest::newRow("short ASCII") << QStringLiteral("Telvar - Email Notification (Disconnected Devices)")
                                 << false;
    QTest::newRow("empty") << QString() << false;
    // 251 characters of plain ASCII: length alone is no reason to encode as long as there are
    // blanks to fold at.
    QTest::newRow("long ASCII folds at blanks")
        << QStringLiteral("Telvar - Email Notification (All Devices) ").repeated(6).trimmed() << false;
    QTest::newRow("umlauts and dash")
        << QStringLiteral("Ger\u00e4te ohne Antwort: 2 (St\u00f6rung) \u2013 16.12.") << true;
    QTest::newRow("long umlauts") << QStringLiteral("St\u00f6rung der Ger\u00e4te ").repeated(8) << true;
    // An encoded word has 75 - 12 = 63 characters left for Base64, of which 60 are usable and hold
    // 45 bytes. Eleven of these characters take 44; filling the last byte would split the twelfth.
    QTest::newRow("four-byte characters at word ends")
        << QString::fromUtf8("\xF0\x9F\x93\xA1").repeated(40) << true;
    // Left as it is, this ASCII text would be decoded by a mail reader and shown as something
    // else, so it has to be encoded itself.
    QTest::newRow("looks like an encoded word") << QStringLiteral("=?UTF-8?B?QQ==?=") << true;
    QTest::newRow("control character") << QStringLiteral("a\u0007b") << true;
    // There is no blank to fold at, and 1200 characters exceed the 998 that a mail line may have,
    // so even plain ASCII must be encoded here.
    QTest::newRow("one very long ASCII word") << QStringLiteral("x").repeated(1200) << true;
}

void TestMailMessage::encodeHeaderField()
{
    QFETCH(QString, value);
    QFETCH(bool, encoded);

    const notify::HeaderField field = notify::encodeHeaderField("Subject", value);
    QVERIFY(field.ok);
    QCOMPARE(field.data.contains("=?UTF-8?B?"), encoded);
    const Decoded decoded = decodeField(field.data, "Subject");
    QVERIFY2(decoded.wellFormed, qPrintable(decoded.why));
    QCOMPARE(decoded.value, value);
    // Splitting at LF leaves the CR on the line, so 999 stands for the limit of 998 characters
    // plus the CR.
    for (const QByteArray &line : field.data.split('\n'))
        QVERIFY(line.size() <= 999);
}

// A line break in either value would end the field and let the rest stand as a field of its own,
// such as a Bcc.
void TestMailMessage::rejectsLineBreaks_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("to");

    QTest::newRow("CR LF Bcc in subject")
        << QStringLiteral("Hi\r\nBcc: evil@attacker.test") << QStringLiteral("a@b.test");
    QTest::newRow("LF in subject") << QStringLiteral("Hi\nX-Evil: 1") << QStringLiteral("a@b.test");
    QTest::newRow("CR in subject") << QStringLiteral("Hi\rthere") << QStringLiteral("a@b.test");
    QTest::newRow("CR LF in recipient")
        << QStringLiteral("Hi") << QStringLiteral("a@b.test\r\nBcc: c@d.test");
}

void TestMailMessage::rejectsLineBreaks()
{
    QFETCH(QString, subject);
    QFETCH(QString, to);

    const notify::MailMessage message =
        notify::composeMessage(QStringLiteral("agent@host.test"), to, subject, QStringLiteral("body\r\n"),
                               QDateTime::currentDateTime());
    QVERIFY(!message.ok);
    // A refused message must yield no bytes, so that a caller who ignores ok has nothing to send.
    QVERIFY(message.bytes().isEmpty());
    QVERIFY(!message.error.isEmpty());
    // The refusal can be traced to one of the two helpers: the subject rows fail in
    // encodeHeaderField, the recipient row in isUsableMailbox.
    QVERIFY(!notify::encodeHeaderField("Subject", subject).ok || !notify::isUsableMailbox(to));
}

// Usable means one at sign, something on both sides of it and ASCII throughout. Blanks, brackets,
// commas and line breaks would change the meaning of the SMTP command or header field that the
// address is put into.
void TestMailMessage::usableMailbox_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("usable");

    QTest::newRow("plain") << QStringLiteral("ops@example.test") << true;
    QTest::newRow("plus and dots") << QStringLiteral("first.last+tag@mail.example.test") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("no at") << QStringLiteral("ops.example.test") << false;
    QTest::newRow("two ats") << QStringLiteral("a@b@c.test") << false;
    QTest::newRow("empty local part") << QStringLiteral("@example.test") << false;
    QTest::newRow("empty domain") << QStringLiteral("ops@") << false;
    QTest::newRow("blank") << QStringLiteral("o ps@example.test") << false;
    QTest::newRow("angle bracket") << QStringLiteral("ops@example.test>") << false;
    QTest::newRow("CR LF") << QStringLiteral("ops@example.test\r\nRCPT TO:<x@y.test>") << false;
    QTest::newRow("non-ASCII") << QStringLiteral("j\u00fcrgen@example.test") << false;
    QTest::newRow("comma list") << QStringLiteral("a@b.test,c@d.test") << false;
}

void TestMailMessage::usableMailbox()
{
    QFETCH(QString, address);
    QFETCH(bool, usable);
    QCOMPARE(notify::isUsableMailbox(address), usable);
}

// A usable account becomes the sender unchanged. Otherwise a substitute is made whose domain is
// not fixed here, so just its start is compared; it must pass the mailbox check itself.
void TestMailMessage::senderAddress()
{
    QCOMPARE(notify::senderAddress(QStringLiteral("agent@site.test")), QStringLiteral("agent@site.test"));
    for (const QString &account :
         {QString(), QStringLiteral("not an address"), QStringLiteral("a@b\r\n@c")}) {
        const QString sender = notify::senderAddress(account);
        QVERIFY2(sender.startsWith(QStringLiteral("telvar-agent@")), qPrintable(sender));
        QVERIFY2(notify::isUsableMailbox(sender), qPrintable(sender));
    }
}

void TestMailMessage::composeMessage_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("text"); // the body as sent

    // Leading dots are expected unchanged in the text, since doubling them belongs to the SMTP
    // transfer and not to the message.
    auto row = [](const char *name, const QString &subject, const QString &body) {
        QTest::newRow(name) << subject << body << body.toUtf8();
    };
    row("report lines", QStringLiteral("Telvar - Email Notification (Disconnected Devices)"),
        QStringLiteral("ER- a, IP: 10.0.0.1 (A/1)\r\nER- b, IP: 10.0.0.2 (B/2)\r\n"));
    row("dots and umlauts", QStringLiteral("Pr\u00fcfung"),
        QStringLiteral(".\r\n..two\r\nSt\u00f6rung\r\n\r\nlast"));
    row("empty body", QStringLiteral("x"), QString());
    // The body is encoded in slices of 4,096 characters into a buffer sized beforehand.
    const QString satellite = QStringLiteral("\U0001F4E1");
    // The pair takes two QChars. After 4094 letters it ends exactly at the cut, after 4095 it lies
    // across the cut, and after 4096 it opens the second slice.
    row("pair at 4094", QStringLiteral("x"), QString(4094, u'a') + satellite + QStringLiteral("\r\n"));
    row("pair at 4095", QStringLiteral("x"), QString(4095, u'a') + satellite + QStringLiteral("\r\n"));
    row("pair at 4096", QStringLiteral("x"), QString(4096, u'a') + satellite + QStringLiteral("\r\n"));
    // One repeat has 13 characters and a slice 4096 = 13 * 315 + 1, so each cut falls one
    // character further along; the 15 cuts meet every position of the repeated text.
    row("long report", QStringLiteral("x"),
        QStringLiteral("ER- St\u00f6rung \u4e2d").repeated(5000) + satellite);
    // The expected bytes are written out, with U+FFFD for each unpaired half. The literal is split
    // before the b because \xbdb would be read as one hexadecimal escape.
    QTest::newRow("lone surrogates") << QStringLiteral("x")
                                     << QStringLiteral("a") + QChar(0xdc00) + QStringLiteral("b") +
                                            QChar(0xd800)
                                     << QByteArray("a\xef\xbf\xbd"
                                                   "b\xef\xbf\xbd");
}

void TestMailMessage::composeMessage()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(QByteArray, text);

    const QDateTime date(QDate(2026, 12, 16), QTime(13, 45, 7), QTimeZone(3600));
    const QString from = QStringLiteral("agent@site.test");
    const QString to = QStringLiteral("ops@example.test");
    const notify::MailMessage message = notify::composeMessage(from, to, subject, body, date);
    QVERIFY(message.ok);
    const QByteArray data = message.bytes();
    QCOMPARE(message.size(), data.size());

    // The first blank line ends the head; later ones, as in the row with dots and umlauts, belong
    // to the body.
    const qsizetype split = data.indexOf("\r\n\r\n");
    QVERIFY(split > 0);
    QCOMPARE(data.mid(split + 4), text);

    const QByteArray head = data.left(split + 2);
    QByteArray unfolded = head;
    unfolded.replace("\r\n ", " ");
    // The list keeps the order of the fields, which the hash does not.
    QStringList names;
    QHash<QString, QByteArray> fields;
    for (const QByteArray &line : unfolded.split('\n')) {
        if (line.isEmpty())
            continue;
        QVERIFY(line.endsWith('\r'));
        const qsizetype colon = line.indexOf(':');
        QVERIFY(colon > 0);
        const QString name = QString::fromLatin1(line.left(colon));
        names << name;
        fields.insert(name, line.mid(colon + 1).trimmed());
    }
    QCOMPARE(names,
             (QStringList{QStringLiteral("Date"), QStringLiteral("Message-ID"), QStringLiteral("From"),
                          QStringLiteral("To"), QStringLiteral("Subject"), QStringLiteral("MIME-Version"),
                          QStringLiteral("Content-Type"), QStringLiteral("Content-Transfer-Encoding")}));
    QCOMPARE(
        QDateTime::fromString(QString::fromLatin1(fields.value(QStringLiteral("Date"))), Qt::RFC2822Date),
        date);
    QCOMPARE(fields.value(QStringLiteral("From")), from.toLatin1());
    QCOMPARE(fields.value(QStringLiteral("To")), to.toLatin1());
    QCOMPARE(fields.value(QStringLiteral("MIME-Version")), QByteArray("1.0"));
    QCOMPARE(fields.value(QStringLiteral("Content-Type")), QByteArray("text/plain; charset=UTF-8"));
    QCOMPARE(fields.value(QStringLiteral("Content-Transfer-Encoding")), QByteArray("8bit"));
    const QByteArray id = fields.value(QStringLiteral("Message-ID"));
    QVERIFY2(id.startsWith('<') && id.endsWith("@site.test>"), id.constData());

    // Taken from the folded head, since decodeField checks the folding. The field runs from its
    // name to just before the CR LF that leads to MIME-Version, which the order checked above puts
    // right after it.
    const qsizetype subjectAt = head.indexOf("\r\nSubject: ") + 2;
    const QByteArray subjectField = head.mid(subjectAt, head.indexOf("\r\nMIME-Version") - subjectAt);
    const Decoded decoded = decodeField(subjectField, "Subject");
    QVERIFY2(decoded.wellFormed, qPrintable(decoded.why));
    QCOMPARE(decoded.value, subject);

    const notify::MailMessage again = notify::composeMessage(from, to, subject, body, date);
    QVERIFY(again.ok);
    QVERIFY(again.bytes() != data); // a fresh Message-ID per message
}

void TestMailMessage::streamedText_data()
{
    // The text part is encoded 4096 characters at a time; what matters is what lies at the cuts.
    auto filled = [](qsizetype size) {
        QString text;
        while (text.size() < size)
            text += QStringLiteral("ER- Ger\u00e4t \u2013 IP: 127.0.0.9\r\n");
        return text.left(size);
    };
    QString pairAtCut = filled(10000);
    pairAtCut[4095] = QChar(0xD83D); // U+1F6AA, its halves on both sides of the first cut
    pairAtCut[4096] = QChar(0xDEAA);
    // No low half follows. At the end of the first slice this cannot be known yet, and the
    // character that opens the next slice must come out unharmed.
    QString loneHighAtCut = filled(9000);
    loneHighAtCut[4095] = QChar(0xD83D);
    QString loneEnds = filled(5000);
    loneEnds[0] = QChar(0xDEAA);
    loneEnds[loneEnds.size() - 1] = QChar(0xD83D);

    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<MailAttachmentRow>>("attachments");
    QTest::newRow("empty") << QString() << QList<MailAttachmentRow>();
    QTest::newRow("short") << QStringLiteral("OK\r\n") << QList<MailAttachmentRow>();
    QTest::newRow("exactly one slice") << filled(4096) << QList<MailAttachmentRow>();
    QTest::newRow("pair at a cut") << pairAtCut << QList<MailAttachmentRow>();
    QTest::newRow("lone high surrogate at a cut") << loneHighAtCut << QList<MailAttachmentRow>();
    QTest::newRow("lone surrogates at both ends") << loneEnds << QList<MailAttachmentRow>();
    QTest::newRow("big report with a file")
        << filled(300000) << QList<MailAttachmentRow>{{QStringLiteral("all.csv"), QByteArray(70000, 'x')}};
}

void TestMailMessage::streamedText()
{
    QFETCH(QString, text);
    QFETCH(QList<MailAttachmentRow>, attachments);
    QList<notify::MailAttachment> files;
    for (const MailAttachmentRow &row : attachments)
        files.append({row.first, "text/csv; charset=UTF-8", row.second});

    const notify::MailMessage message = notify::composeMessage(
        QStringLiteral("agent@site.test"), QStringLiteral("ops@example.test"), QStringLiteral("s"), text,
        QDateTime(QDate(2026, 12, 16), QTime(13, 45, 7), QTimeZone(3600)), QStringLiteral("<m-1@site.test>"),
        files);
    QVERIFY2(message.ok, qPrintable(message.error));
    // The text as one piece, encoded in one go: what the message held before it was streamed.
    QStringEncoder whole(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray expected = message.head + QByteArray(whole(text)) + message.tail;
    QCOMPARE(message.bytes(), expected);
    // The size has to count encoded bytes and not characters; the umlauts and dashes of the longer
    // texts make the two differ.
    QCOMPARE(message.size(), expected.size());

    // Reading one byte at a time cuts through the middle of characters, while 65536 asks for more
    // than one slice holds. Each length gets a stream of its own because reading uses it up.
    for (const qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(4096), qsizetype(65536)}) {
        notify::MailStream stream(message);
        QCOMPARE(stream.size(), expected.size());
        QByteArray read;
        QByteArray buffer(chunk, '\0');
        for (qsizetype n; (n = stream.read(buffer.data(), chunk)) > 0;) {
            QVERIFY(n <= chunk);
            read.append(buffer.constData(), n);
        }
        // At the end a further read must give 0 again and not start over.
        QCOMPARE(stream.read(buffer.data(), chunk), 0);
        QVERIFY2(read == expected, qPrintable(QStringLiteral("read %1 at a time").arg(chunk)));
    }
}

QTEST_GUILESS_MAIN(TestMailMessage)
#include "tst_mailmessage.moc"
