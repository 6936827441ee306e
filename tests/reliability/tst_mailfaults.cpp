// The SMTP sender against mail servers that fail: refused connections, a server that falls silent
// after its greeting, one that drops the connection after the greeting or in the middle of the
// message, and one that refuses some recipients. Every case must end: each failing message is
// reported through errorRaised(), finished() comes once, and the sender is free again.

#include "notify/smtpmailsender.h"

#include "scriptedsmtppeer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <curl/curl.h>

using Behaviour = ScriptedSmtpPeer::Behaviour;

class tst_MailFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void cleanupTestCase() { curl_global_cleanup(); }

    void failingServer_data();
    void failingServer();
};

namespace {

// A loopback port that refuses connections: bound once, then released.
quint16 refusingPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

void tst_MailFaults::failingServer_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QStringList>("failing");     // recipients that must be reported
    QTest::addColumn<QStringList>("delivered");   // recipients the server must have received
    QTest::addColumn<QList<int>>("errorNumbers"); // numbers the failures may carry

    const QStringList two{QStringLiteral("first@peer.test"), QStringLiteral("second@peer.test")};
    // 1007: no connection; 1028: time-out; 1056/1055/1008: the connection broke or said nothing.
    QTest::newRow("connection refused")
        << false << int(Behaviour::Normal) << two << two << QStringList() << QList<int>{1007};
    QTest::newRow("silent after greeting")
        << true << int(Behaviour::HangAfterGreeting) << two << two << QStringList() << QList<int>{1028};
    QTest::newRow("closed after greeting") << true << int(Behaviour::DropAfterGreeting) << two << two
                                           << QStringList() << QList<int>{1008, 1056, 1055, 1028};
    QTest::newRow("dropped mid-DATA") << true << int(Behaviour::DropInData) << two << two << QStringList()
                                      << QList<int>{1008, 1056, 1055, 1026, 1028};
    QTest::newRow("recipient refused")
        << true << int(Behaviour::RejectRecipients)
        << QStringList{QStringLiteral("first@peer.test"), QStringLiteral("reject@peer.test"),
                       QStringLiteral("third@peer.test")}
        << QStringList{QStringLiteral("reject@peer.test")}
        << QStringList{QStringLiteral("first@peer.test"), QStringLiteral("third@peer.test")}
        << QList<int>{550};
    QTest::newRow("normal server") << true << int(Behaviour::Normal) << two << QStringList() << two
                                   << QList<int>();
}

void tst_MailFaults::failingServer()
{
    QFETCH(bool, listening);
    QFETCH(int, behaviour);
    QFETCH(QStringList, recipients);
    QFETCH(QStringList, failing);
    QFETCH(QStringList, delivered);
    QFETCH(QList<int>, errorNumbers);

    ScriptedSmtpPeer peer{Behaviour(behaviour)};
    quint16 port = 0;
    if (listening) {
        QVERIFY(peer.listen());
        port = peer.port();
    } else {
        port = refusingPort();
    }
    QVERIFY(port != 0);

    notify::MailConfig config;
    config.server = QStringLiteral("smtp://127.0.0.1:%1").arg(port);
    config.connectMs = 3000;
    config.responseMs = 2000;
    config.transferMs = 6000;
    notify::SmtpMailSender sender(config);
    QSignalSpy errors(&sender, &notify::MailSender::errorRaised);
    QSignalSpy finished(&sender, &notify::MailSender::finished);

    sender.sendNotification(QStringLiteral("Devices failed"), QStringLiteral("line one\r\nline two\r\n"),
                            QStringLiteral("agent@peer.test"), recipients);
    QVERIFY(sender.isBusy());
    // Every recipient is bounded by the time-outs above; the wait only keeps a broken sender from
    // stalling the suite.
    QVERIFY(finished.wait(90000));
    QTest::qWait(200);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!sender.isBusy());

    QStringList reported;
    for (const QList<QVariant> &error : std::as_const(errors)) {
        const int number = error.at(0).toInt();
        const QString text = error.at(1).toString();
        QVERIFY2(!text.isEmpty(), qPrintable(QString::number(number)));
        QString recipient;
        for (const QString &r : std::as_const(recipients)) {
            if (text.contains(r))
                recipient = r;
        }
        QVERIFY2(!recipient.isEmpty(), qPrintable(text));
        QVERIFY2(failing.contains(recipient), qPrintable(text));
        if (!reported.contains(recipient))
            reported += recipient;
        QVERIFY2(number != 0, qPrintable(text));
    }
    QCOMPARE(reported, failing);
    // The first error of each failing message is the cause the fault makes.
    for (const QString &r : std::as_const(failing)) {
        for (const QList<QVariant> &error : std::as_const(errors)) {
            if (error.at(1).toString().contains(r)) {
                QVERIFY2(
                    errorNumbers.contains(error.at(0).toInt()),
                    qPrintable(QStringLiteral("%1 %2").arg(error.at(0).toInt()).arg(error.at(1).toString())));
                break;
            }
        }
    }
    QStringList got;
    for (const QByteArray &r : peer.delivered())
        got += QString::fromUtf8(r);
    QCOMPARE(got, delivered);
    // Every recipient was tried (a broken connection may be opened again to sign off).
    if (listening)
        QVERIFY(peer.connections() >= recipients.size());
}

QTEST_GUILESS_MAIN(tst_MailFaults)
#include "tst_mailfaults.moc"
