/*
 * Sends mail through notify::mailsequence::sendMail over loopback and checks both the errors it
 * returns and what an SMTP test server received. One table-driven test walks through sign-on, TLS,
 * login, addressing and delivery outcomes, comparing the failing steps and their numbers with the
 * expected ones. The other sends large bodies and compares the received bytes with
 * composeMessage's output for the same arguments. Each row starts its own server or none, so
 * received messages never carry over; only libcurl's global state and the temporary certificate
 * directory are shared, and both must be set up before the first row.
 */
#include "notify/mailmessage.h"
#include "notify/mailsequence.h"
#include "smtptestserver.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimeZone>

#include <curl/curl.h>

using notify::mailsequence::StepError;

namespace {

const QString serverUser = QStringLiteral("agent");
const QString serverPassword = QStringLiteral("S3cret-pw!x");
const QString account = QStringLiteral("agent@site.test");
// The dash and the o-umlaut are outside ASCII, so this subject only comes back intact if its
// header is encoded on sending and decoded by the server.
const QString subject =
    QStringLiteral("Telvar - Email Notification (Disconnected Devices) \u2013 St\u00f6rung");
// Picked for SMTP's dot rule: a line holding one dot would end the message if it were not stuffed,
// and "..two" must not lose a dot on the way. The blank line at the end shows whether trailing
// line ends survive.
const QString body =
    QStringLiteral("ER- Date/Time: 12/16/2026 10:00:00 AM, IP: 127.0.0.9 (Door/1), Time : 0 ms\r\n"
                   ".\r\n..two\r\n\u00c4rger \u2013 Ger\u00e4t\r\n\r\n");

} // namespace

class TestSendMail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test pairs functions by name: sequence_data() fills the table, then sequence() runs once
    // for each row. Renaming one of a pair without the other breaks that link.
    void sequence_data();
    void sequence();
    void streamedBody_data();
    void streamedBody();

private:
    // Holds the certificate that the TLS servers present and that trusting rows use as their CA
    // file. The directory is deleted with this object, so it lasts for all rows.
    QTemporaryDir m_certDir;
};

void TestSendMail::initTestCase()
{
    // libcurl's global set-up comes before any transfer and is matched by the single clean-up in
    // cleanupTestCase().
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    QVERIFY(m_certDir.isValid());
    QVERIFY(SmtpTestServer::makeCertificate(m_certDir.path()));
}

void TestSendMail::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestSendMail::sequence_data()
{
    QTest::addColumn<QString>("mode"); // server mode, "down" (nothing listens) or "none"
    QTest::addColumn<QString>("url");  // %1 = port
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("subjectText");
    QTest::addColumn<QStringList>("steps"); // failing steps, in order
    // Runs parallel to "steps": entry i is the number expected for failing step i. SMTP refusals
    // keep the server's reply code, such as 535 or 550, while libcurl failures are TransportBase
    // plus the CURLcode, so a refused connection is TransportBase + 7.
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<bool>("delivered");

    const QString ops = QStringLiteral("ops@example.test");
    const QString plainUrl = QStringLiteral("smtp://127.0.0.1:%1");
    const QString tlsUrl = QStringLiteral("smtps://127.0.0.1:%1");
    const QString signOn = QStringLiteral("sign on");
    const QString compose = QStringLiteral("compose");
    const QString address = QStringLiteral("address");
    const QString send = QStringLiteral("send");
    const QString signOff = QStringLiteral("sign off");
    // Without a session every later step is reported too, sign off included. Compose is missing
    // from the list because it needs no connection and still succeeds.
    const QStringList afterFailedSignOn{signOn, address, send, signOff};
    const int notSignedOn = notify::mailsequence::NotSignedOn;
    const int notRun = notify::mailsequence::NotRun;

    QTest::newRow("plain") << QStringLiteral("plain") << plainUrl << QString() << QString() << false << ops
                           << subject << QStringList{} << QList<int>{} << true;
    QTest::newRow("STARTTLS with AUTH")
        << QStringLiteral("starttls") << plainUrl << serverUser << serverPassword << true << ops << subject
        << QStringList{} << QList<int>{} << true;
    QTest::newRow("STARTTLS required by URL")
        << QStringLiteral("starttls") << plainUrl + QStringLiteral("?starttls=required") << serverUser
        << serverPassword << true << ops << subject << QStringList{} << QList<int>{} << true;
    QTest::newRow("implicit TLS with AUTH")
        << QStringLiteral("smtps") << tlsUrl << serverUser << serverPassword << true << ops << subject
        << QStringList{} << QList<int>{} << true;
    // The server offers no encryption, so the required upgrade has to stop the sequence at sign on
    // instead of letting the mail go out in clear.
    QTest::newRow("STARTTLS required, server has none")
        << QStringLiteral("plain") << plainUrl + QStringLiteral("?starttls=required") << QString()
        << QString() << false << ops << subject << afterFailedSignOn
        << QList<int>{notify::mailsequence::TransportBase + CURLE_USE_SSL_FAILED, notSignedOn, notSignedOn,
                      notSignedOn}
        << false;
    QTest::newRow("wrong password") << QStringLiteral("starttls") << plainUrl << serverUser
                                    << QStringLiteral("wrong-pw") << true << ops << subject
                                    << afterFailedSignOn
                                    << QList<int>{535, notSignedOn, notSignedOn, notSignedOn} << false;
    // Same server and login as the implicit TLS row, but with no CA file. The certificate check
    // fails during sign on, before any login.
    QTest::newRow("self-signed certificate not trusted")
        << QStringLiteral("smtps") << tlsUrl << serverUser << serverPassword << false << ops << subject
        << afterFailedSignOn
        << QList<int>{notify::mailsequence::TransportBase + CURLE_PEER_FAILED_VERIFICATION, notSignedOn,
                      notSignedOn, notSignedOn}
        << false;
    // The connection itself succeeds here, so sign off is not among the failures. The missing
    // login must still count as a failed sign on and block address and send.
    QTest::newRow("AUTH silently skipped")
        << QStringLiteral("smtps-noauth") << tlsUrl << serverUser << serverPassword << true << ops << subject
        << QStringList{signOn, address, send}
        << QList<int>{notify::mailsequence::LoginNotPerformed, notSignedOn, notSignedOn} << false;
    // The recipient's address selects the test server's reaction. After the 550 there is nobody to
    // send to, so send is reported as NotRun, while sign off still works on the open session.
    QTest::newRow("recipient rejected") << QStringLiteral("plain") << plainUrl << QString() << QString()
                                        << false << QStringLiteral("reject@example.test") << subject
                                        << QStringList{address, send} << QList<int>{550, notRun} << false;
    // The 554 arrives only once the message data has been transferred, so address has already
    // succeeded and send is the only failure.
    QTest::newRow("message refused after its data")
        << QStringLiteral("plain") << plainUrl << QString() << QString() << false
        << QStringLiteral("refuse-data@example.test") << subject << QStringList{send} << QList<int>{554}
        << false;
    // A line break in the subject would start a new header line. Compose refuses it, and the two
    // steps that depend on a composed message are reported as NotRun although the session is up.
    QTest::newRow("header injection in subject")
        << QStringLiteral("plain") << plainUrl << QString() << QString() << false << ops
        << QStringLiteral("Hi\r\nBcc: evil@attacker.test") << QStringList{compose, address, send}
        << QList<int>{notify::mailsequence::InvalidHeader, notRun, notRun} << false;
    // The recipient goes into both the header and the envelope, so it is refused twice, each time
    // with its own number: InvalidHeader from compose and InvalidRecipient from address.
    QTest::newRow("recipient unusable in an envelope")
        << QStringLiteral("plain") << plainUrl << QString() << QString() << false
        << QStringLiteral("ops@example.test>\r\nRCPT TO:<evil@attacker.test") << subject
        << QStringList{compose, address, send}
        << QList<int>{notify::mailsequence::InvalidHeader, notify::mailsequence::InvalidRecipient, notRun}
        << false;
    QTest::newRow("server down") << QStringLiteral("down") << plainUrl << QString() << QString() << false
                                 << ops << subject << afterFailedSignOn
                                 << QList<int>{notify::mailsequence::TransportBase + CURLE_COULDNT_CONNECT,
                                               notSignedOn, notSignedOn, notSignedOn}
                                 << false;
    QTest::newRow("server never answers")
        << QStringLiteral("silent") << plainUrl << QString() << QString() << false << ops << subject
        << afterFailedSignOn
        << QList<int>{notify::mailsequence::TransportBase + CURLE_OPERATION_TIMEDOUT, notSignedOn,
                      notSignedOn, notSignedOn}
        << false;
    QTest::newRow("not an SMTP URL") << QStringLiteral("none") << QStringLiteral("http://127.0.0.1:%1")
                                     << QString() << QString() << false << ops << subject << afterFailedSignOn
                                     << QList<int>{notify::mailsequence::InvalidConfiguration, notSignedOn,
                                                   notSignedOn, notSignedOn}
                                     << false;
}

void TestSendMail::sequence()
{
    QFETCH(QString, mode);
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, trustCa);
    QFETCH(QString, recipient);
    QFETCH(QString, subjectText);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, numbers);
    QFETCH(bool, delivered);

    SmtpTestServer server;
    quint16 port = 0;
    if (mode == QLatin1String("down")) {
        port = SmtpTestServer::closedPort();
    } else if (mode != QLatin1String("none")) {
        // Matches "starttls", "smtps" and "smtps-noauth", which need the certificate; "silent"
        // also begins with s and gets the directory as well. Any new mode name has to respect this
        // prefix test.
        const bool tls = mode.startsWith(QLatin1String("s"));
        QVERIFY2(server.start(mode, tls ? m_certDir.path() : QString(), serverUser, serverPassword),
                 qPrintable(server.errorText()));
        port = server.port();
    } else {
        // Only fills the placeholder in the URL. The row using it has a scheme that is rejected as
        // configuration, so no server is started.
        port = 25;
    }
    QVERIFY(port != 0);

    notify::MailConfig config;
    config.server = url.arg(port);
    config.user = user;
    config.password = password;
    // The certificate is self-signed and therefore acts as its own CA. An empty path leaves it
    // untrusted.
    config.caFile = trustCa ? m_certDir.filePath(QStringLiteral("cert.pem")) : QString();
    config.connectMs = 2000;
    config.responseMs = 2000;
    config.transferMs = 5000;

    QStringList trace;
    QElapsedTimer clock;
    clock.start();
    const QList<StepError> errors =
        notify::mailsequence::sendMail(config, account, recipient, subjectText, body, nullptr, &trace);
    const qint64 elapsed = clock.elapsed();

    QString shown = recipient;
    shown.replace(u'\r', u'?').replace(u'\n', u'?');
    QStringList gotSteps;
    QList<int> gotNumbers;
    for (const StepError &e : errors) {
        gotSteps << notify::mailsequence::stepName(e.step);
        gotNumbers << e.number;
        QVERIFY2(e.description.startsWith(
                     QStringLiteral("Mail to %1, %2: ").arg(shown, notify::mailsequence::stepName(e.step))),
                 qPrintable(e.description));
        QVERIFY(!e.description.contains(u'\r') && !e.description.contains(u'\n'));
    }
    // Printed before the comparison because a failing QCOMPARE leaves the function at once, and
    // the errors and protocol trace would be lost.
    if (gotSteps != steps) {
        for (const StepError &e : errors)
            qWarning().noquote() << e.number << e.description;
        qWarning().noquote() << trace.join(u'\n');
    }
    QCOMPARE(gotSteps, steps);
    QCOMPARE(gotNumbers, numbers);

    // Bounded by the time-outs: one connect time-out at most, then no more waiting.
    QVERIFY2(elapsed < config.connectMs + config.transferMs, qPrintable(QString::number(elapsed)));

    // Secrets stay out of every error text and of the trace, in clear or as SASL PLAIN.
    const QString plainToken = QString::fromLatin1(
        QByteArray(QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8()).toBase64());
    const QString joined = trace.join(u'\n');
    for (const StepError &e : errors) {
        if (!password.isEmpty())
            QVERIFY(!e.description.contains(password));
    }
    if (!password.isEmpty()) {
        QVERIFY(!joined.contains(password));
        QVERIFY(!joined.contains(plainToken));
        QVERIFY(!joined.contains(QString::fromLatin1(password.toUtf8().toBase64())));
    }
    // Proves that successful rows with a user really logged in: the trace must show the AUTH
    // command and the 235 reply, not just a delivered mail.
    if (!user.isEmpty() && steps.isEmpty())
        QVERIFY2(joined.contains(QStringLiteral("> AUTH")) && joined.contains(QStringLiteral("< 235")),
                 qPrintable(joined));

    const QList<SmtpTestServer::Message> messages = server.messages();
    QCOMPARE(messages.size(), delivered ? 1 : 0);
    if (delivered) {
        const SmtpTestServer::Message &m = messages.first();
        // The first blank line ends the header. The body contains another one, so searching from
        // the front matters; adding 4 skips the two CRLF pairs.
        const qsizetype split = m.content.indexOf("\r\n\r\n");
        QVERIFY(split > 0);
        QCOMPARE(m.content.mid(split + 4), body.toUtf8());
        QCOMPARE(m.meta.value(QStringLiteral("subject")).toString(), subjectText);
        QCOMPARE(m.meta.value(QStringLiteral("mail_from")).toString(), account);
        QCOMPARE(m.meta.value(QStringLiteral("rcpt_tos")).toVariant().toStringList(), QStringList{recipient});
        // Rows without a user expect an empty login.
        QCOMPARE(m.meta.value(QStringLiteral("login")).toVariant().toString(), user);
    }
}

void TestSendMail::streamedBody_data()
{
    // A big outage's report: tens of thousands of lines, encoded as libcurl reads them. Lines of a
    // lone dot (stuffed by libcurl, unstuffed by the server) and characters of two, three and four
    // bytes fall on every offset of the reads and of the encoder's slices.
    QString report;
    // Size counts UTF-16 units and is tested before each pass, so the text ends on a complete line
    // just past 600000. The address comes from i: 1003 gives 127.0.4.3.
    for (int i = 0; report.size() < 600000; ++i) {
        report += QStringLiteral(
                      "ER- Date/Time: 12/16/2026 10:00:00 AM, IP: 127.0.%1.%2 (T\u00fcr %3), Time : 0 ms\r\n")
                      .arg(i / 250)
                      .arg(i % 250)
                      .arg(i);
        // Since 7 and 11 share no factor, the two kinds of extra line drift against each other and
        // meet only every 77 passes, starting at 0.
        if (i % 7 == 0)
            report += QStringLiteral(".\r\n");
        if (i % 11 == 0)
            report += QStringLiteral("\u00c4rger \u2013 Ger\u00e4t \U0001F6AA\r\n");
    }
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withFile");
    QTest::newRow("report") << report << false;
    QTest::newRow("report with its file") << report << true;
    QTest::newRow("short text") << body << false;
}

void TestSendMail::streamedBody()
{
    QFETCH(QString, text);
    QFETCH(bool, withFile);

    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain")), qPrintable(server.errorText()));
    notify::MailConfig config;
    config.server = QStringLiteral("smtp://127.0.0.1:%1").arg(server.port());
    config.connectMs = 2000;
    config.responseMs = 5000;
    config.transferMs = 30000;

    const QString recipient = QStringLiteral("ops@example.test");
    // A fixed date, at UTC+1, and a fixed message id make the message repeatable. Both are passed
    // to sendMail and to composeMessage below; a value generated per call would break the byte
    // comparison.
    const QDateTime date(QDate(2026, 12, 16), QTime(10, 0, 5), QTimeZone(3600));
    const QString messageId = QStringLiteral("<stream-1@site.test>");
    QList<notify::MailAttachment> files;
    if (withFile)
        files.append(
            {QStringLiteral("silent-devices.csv"), "text/csv; charset=UTF-8", text.left(5000).toUtf8()});
    const QList<StepError> errors =
        notify::mailsequence::sendMail(config, account, recipient, subject, text, date, messageId, files);
    for (const StepError &e : errors)
        qWarning().noquote() << e.number << e.description;
    QVERIFY(errors.isEmpty());

    // Composed from exactly the arguments given to sendMail, attachment included, as the reference
    // for what the server stored.
    const notify::MailMessage composed =
        notify::composeMessage(account, recipient, subject, text, date, messageId, files);
    QVERIFY(composed.ok);
    const QList<SmtpTestServer::Message> got = server.messages();
    QCOMPARE(got.size(), 1);
    // Byte for byte the message composed in one piece.
    QVERIFY2(got.first().content == composed.bytes(),
             qPrintable(QStringLiteral("received %1 bytes, composed %2")
                            .arg(got.first().content.size())
                            .arg(composed.bytes().size())));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSendMail)
#include "tst_sendmail.moc"
