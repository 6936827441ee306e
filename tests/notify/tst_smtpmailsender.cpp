/*
 * Tests the asynchronous sender from its caller's side: a call returns at once, the mails go out
 * in the background, and results come back as `errorRaised` and `finished` signals.
 * `runUntilFinished()` supplies the event loop those signals need and measures whether the calling
 * thread stalls meanwhile. Spies catch the signals, and the messages stored by the local SMTP
 * server show what was really delivered. The spies must exist before the first send and before
 * `runUntilFinished()`, which reads their counts.
 */
#include "notify/mailsequence.h"
#include "notify/smtpmailsender.h"
#include "smtptestserver.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace {

const QString account = QStringLiteral("agent@site.test");
const QString subject = QStringLiteral("Telvar - Email Notification (All Devices) \u2013 Pr\u00fcfung");
const QString body =
    QStringLiteral("OK- Date/Time: 12/16/2026 10:00:00 AM, IP: 127.0.0.9 (Door/1), Time : 1 ms\r\n"
                   "ER- Date/Time: 12/16/2026 10:00:01 AM, IP: 127.0.0.10 (Gate/2), Time : 0 ms\r\n"
                   ".\r\n");

// User, password and `caFile` keep their defaults, so a test that needs a login or TLS sets them
// itself. Only the connect limit varies, since the time-out tests depend on it.
notify::MailConfig configFor(quint16 port, int connectMs = 2000)
{
    notify::MailConfig config;
    config.server = QStringLiteral("smtp://127.0.0.1:%1").arg(port);
    config.connectMs = connectMs;
    config.responseMs = 2000;
    config.transferMs = 5000;
    return config;
}

// Time this thread has spent runnable but waiting for a CPU (ns), from the scheduler's own
// accounting; 0 when the kernel does not provide it.
qint64 runQueueWaitNs()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The second field is the waiting time: a line such as `900000 250000 12` yields 250000. Fewer
    // than two fields count as no information, so nothing is then subtracted.
    const QList<QByteArray> fields = stat.readAll().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
}

// Runs a real event loop (no sleeping poll), calls `start` from inside it, and runs until
// `finished` has been seen `count` times, measuring how late a 5 ms heartbeat timer fires
// meanwhile (the call itself included): the GUI thread's worst stall. Time the
// thread only spent waiting for a CPU (other tests running beside this one) is not a stall of
// ours and is taken out.
struct LoopRun
{
    bool completed = false;
    double worstLateMs = 0;
    int beats = 0;
};

// `count` is a total over the life of the spy, not the number of new signals: a second run on the
// same spy must ask for 2. If the time-out ends the loop first, `completed` is false.
LoopRun runUntilFinished(notify::MailSender &sender, QSignalSpy &finished, int count, int timeoutMs,
                         const std::function<void()> &start = {})
{
    LoopRun run;
    QEventLoop loop;
    QTimer heartbeat;
    // A coarse timer may be shifted by Qt to save wake-ups, and that shift would be counted as a
    // stall.
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QElapsedTimer since;
    qint64 queued = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, &loop, [&] {
        const qint64 queuedNow = runQueueWaitNs();
        const double gapMs = double(since.nsecsElapsed()) / 1e6;
        since.start();
        // For a gap of 31 ms with 6 ms spent waiting for a CPU, the lateness is 31 - 5 - 6 = 20
        // ms. Both reference values are renewed at each beat, so one long stall is not counted
        // again in the next.
        const double lateMs = gapMs - heartbeat.interval() - double(queuedNow - queued) / 1e6;
        queued = queuedNow;
        run.worstLateMs = qMax(run.worstLateMs, lateMs);
        ++run.beats;
    });
    // The caller's spy was connected first and slots run in connection order, so
    // `finished.count()` already includes the signal being handled here.
    QObject::connect(&sender, &notify::MailSender::finished, &loop, [&] {
        if (finished.count() >= count)
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The delay lets the heartbeat get going first, so a call that blocks shows up as a late beat.
    if (start)
        QTimer::singleShot(20, &loop, start);
    // Without `start` the wanted signals may have arrived already; entering the loop would then
    // just wait for the time-out. The reference values are set right before the timer starts, so
    // setup time is not measured.
    if (start || finished.count() < count) {
        queued = runQueueWaitNs();
        since.start();
        heartbeat.start();
        loop.exec();
    }
    run.completed = finished.count() >= count;
    return run;
}

QStringList recipientsOf(const QList<SmtpTestServer::Message> &messages)
{
    QStringList out;
    for (const SmtpTestServer::Message &m : messages)
        out << m.meta.value(QStringLiteral("rcpt_tos")).toVariant().toStringList();
    return out;
}

} // namespace

class TestSmtpMailSender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recipients_data();
    void recipients();
    void unreachableServer_data();
    void unreachableServer();
    void callsWhileBusyAreQueued();
    void wrongPasswordForEveryRecipient();
    void destructionDoesNotWaitForTheServer();

private:
    QTemporaryDir m_certDir;
};

void TestSmtpMailSender::initTestCase()
{
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    QVERIFY(m_certDir.isValid());
    QVERIFY(SmtpTestServer::makeCertificate(m_certDir.path()));
}

void TestSmtpMailSender::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestSmtpMailSender::recipients_data()
{
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QStringList>("delivered");
    QTest::addColumn<QStringList>("refused"); // recipients whose address step fails

    const QString a = QStringLiteral("a@example.test");
    const QString b = QStringLiteral("b@example.test");
    const QString c = QStringLiteral("c@example.test");
    const QString bad = QStringLiteral("reject@example.test");

    QTest::newRow("three recipients, list order")
        << QStringList{c, a, b} << QStringList{c, a, b} << QStringList{};
    // Repeated addresses are not merged: each entry in the list is one message.
    QTest::newRow("duplicate gets two") << QStringList{a, b, a} << QStringList{a, b, a} << QStringList{};
    QTest::newRow("refused one, next still tried")
        << QStringList{a, bad, c} << QStringList{a, c} << QStringList{bad};
    // Even with nothing to send, `finished` must come exactly once, or a caller waiting for it
    // would hang.
    QTest::newRow("empty list sends nothing") << QStringList{} << QStringList{} << QStringList{};
}

void TestSmtpMailSender::recipients()
{
    QFETCH(QStringList, recipients);
    QFETCH(QStringList, delivered);
    QFETCH(QStringList, refused);

    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain")), qPrintable(server.errorText()));
    notify::SmtpMailSender sender(configFor(server.port()));
    QSignalSpy finished(&sender, &notify::MailSender::finished);
    QSignalSpy errors(&sender, &notify::MailSender::errorRaised);

    bool busyAfterCall = false;
    const LoopRun run = runUntilFinished(sender, finished, 1, 30000, [&] {
        sender.sendNotification(subject, body, account, recipients);
        // Read inside the same callback, before the loop can deliver anything: the sender must
        // already count as busy when the call returns, for an empty list too.
        busyAfterCall = sender.isBusy();
    });
    QVERIFY(run.completed);
    QVERIFY(busyAfterCall);
    QVERIFY(!sender.isBusy());
    QCOMPARE(finished.count(), 1);

    const QList<SmtpTestServer::Message> messages = server.messages();
    QCOMPARE(recipientsOf(messages), delivered);
    for (const SmtpTestServer::Message &m : messages) {
        QCOMPARE(m.content.mid(m.content.indexOf("\r\n\r\n") + 4), body.toUtf8());
        QCOMPARE(m.meta.value(QStringLiteral("subject")).toString(), subject);
        QCOMPARE(m.meta.value(QStringLiteral("mail_from")).toString(), account);
    }

    QStringList failed;
    for (const QList<QVariant> &e : std::as_const(errors)) {
        const QString text = e.at(1).toString();
        for (const QString &r : recipients) {
            // Each refused recipient raises two errors, so the name is recorded only once; the
            // list then has the order in which recipients failed.
            if (text.startsWith(QStringLiteral("Mail to %1, ").arg(r)) && !failed.contains(r))
                failed << r;
        }
    }
    QCOMPARE(failed, refused);
    QCOMPARE(errors.count(), refused.size() * 2); // address refused, then nothing to send
    if (!refused.isEmpty())
        QCOMPARE(errors.first().at(0).toInt(), 550);
}

void TestSmtpMailSender::unreachableServer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("firstNumber");
    QTest::addColumn<bool>("hangs");

    QTest::newRow("server down") << QStringLiteral("down")
                                 << int(notify::mailsequence::TransportBase + CURLE_COULDNT_CONNECT) << false;
    QTest::newRow("server never answers")
        << QStringLiteral("silent") << int(notify::mailsequence::TransportBase + CURLE_OPERATION_TIMEDOUT)
        << true;
}

void TestSmtpMailSender::unreachableServer()
{
    QFETCH(QString, mode);
    QFETCH(int, firstNumber);
    QFETCH(bool, hangs);

    SmtpTestServer server;
    quint16 port = 0;
    if (mode == QLatin1String("down")) {
        port = SmtpTestServer::closedPort();
    } else {
        QVERIFY2(server.start(mode), qPrintable(server.errorText()));
        port = server.port();
    }
    const QStringList recipients{QStringLiteral("a@example.test"), QStringLiteral("b@example.test")};
    const int connectMs = 1000;
    notify::SmtpMailSender sender(configFor(port, connectMs));
    QSignalSpy finished(&sender, &notify::MailSender::finished);
    QSignalSpy errors(&sender, &notify::MailSender::errorRaised);

    // Each recipient waits at most one connect time-out; the loop keeps running all the while.
    const LoopRun run = runUntilFinished(sender, finished, 1, recipients.size() * connectMs + 10000, [&] {
        sender.sendNotification(subject, body, account, recipients);
    });
    QVERIFY(run.completed);
    QVERIFY2(run.worstLateMs < 20,
             qPrintable(QStringLiteral("GUI thread stalled %1 ms").arg(run.worstLateMs)));
    // 1000 / 5 asks for more than 200 beats. Two time-outs of 1000 ms leave room for about 400, so
    // a loaded machine may miss nearly half.
    if (hangs) // the loop kept beating through a connect time-out per recipient
        QVERIFY2(run.beats > connectMs / 5, qPrintable(QString::number(run.beats)));

    const QStringList steps{QStringLiteral("sign on"), QStringLiteral("address"), QStringLiteral("send"),
                            QStringLiteral("sign off")};
    QCOMPARE(errors.count(), recipients.size() * steps.size());
    for (qsizetype i = 0; i < errors.count(); ++i) {
        // Errors arrive grouped by recipient, four steps each. For i = 5, 5 / 4 = 1 picks the
        // second recipient and 5 % 4 = 1 picks `address`.
        const QString &recipient = recipients.at(i / steps.size());
        const QString &step = steps.at(i % steps.size());
        const QString text = errors.at(i).at(1).toString();
        QVERIFY2(text.startsWith(QStringLiteral("Mail to %1, %2: ").arg(recipient, step)), qPrintable(text));
        // Only the first step of each group carries the real cause; the rest follow from having no
        // session.
        if (i % steps.size() == 0)
            QCOMPARE(errors.at(i).at(0).toInt(), firstNumber);
        else
            QCOMPARE(errors.at(i).at(0).toInt(), int(notify::mailsequence::NotSignedOn));
    }
    QVERIFY(server.messages().isEmpty());
}

void TestSmtpMailSender::callsWhileBusyAreQueued()
{
    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain")), qPrintable(server.errorText()));
    notify::SmtpMailSender sender(configFor(server.port()));
    QSignalSpy finished(&sender, &notify::MailSender::finished);
    QSignalSpy errors(&sender, &notify::MailSender::errorRaised);

    const QString first = QStringLiteral("first");
    const QString second = QStringLiteral("second");
    // Both calls are made back to back, before the event loop runs, so the second has to wait for
    // the first one's two recipients.
    sender.sendNotification(first, body, account,
                            {QStringLiteral("a@example.test"), QStringLiteral("b@example.test")});
    sender.sendNotification(second, body, account, {QStringLiteral("c@example.test")});
    QVERIFY(sender.isBusy());

    // Each call ends with a `finished` of its own, so two are awaited.
    const LoopRun run = runUntilFinished(sender, finished, 2, 30000);
    QVERIFY(run.completed);
    QVERIFY(!sender.isBusy());
    QCOMPARE(errors.count(), 0);

    const QList<SmtpTestServer::Message> messages = server.messages();
    QStringList subjects;
    for (const SmtpTestServer::Message &m : messages)
        subjects << m.meta.value(QStringLiteral("subject")).toString();
    QCOMPARE(subjects, (QStringList{first, first, second}));
    QCOMPARE(recipientsOf(messages),
             (QStringList{QStringLiteral("a@example.test"), QStringLiteral("b@example.test"),
                          QStringLiteral("c@example.test")}));
}

void TestSmtpMailSender::wrongPasswordForEveryRecipient()
{
    const QString password = QStringLiteral("right-pw-7");
    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("starttls"), m_certDir.path(), QStringLiteral("agent"), password),
             qPrintable(server.errorText()));
    notify::MailConfig config = configFor(server.port());
    config.user = QStringLiteral("agent");
    config.password = QStringLiteral("wrong-pw-7");
    config.caFile = m_certDir.filePath(QStringLiteral("cert.pem"));
    notify::SmtpMailSender sender(config);
    QSignalSpy finished(&sender, &notify::MailSender::finished);
    QSignalSpy errors(&sender, &notify::MailSender::errorRaised);

    const QStringList recipients{QStringLiteral("a@example.test"), QStringLiteral("b@example.test")};
    sender.sendNotification(subject, body, account, recipients);
    QVERIFY(runUntilFinished(sender, finished, 1, 30000).completed);

    QList<int> signOnNumbers;
    for (const QList<QVariant> &e : std::as_const(errors)) {
        QVERIFY(!e.at(1).toString().contains(config.password));
        // Follow-up errors of the other steps are skipped here. Two entries of 535 show that each
        // recipient gets its own sign on; the first refusal does not end the job.
        if (e.at(1).toString().contains(QStringLiteral(", sign on: ")))
            signOnNumbers << e.at(0).toInt();
    }
    QCOMPARE(signOnNumbers, (QList<int>{535, 535}));
    QVERIFY(server.messages().isEmpty());

    // The same server takes the message once the password is right.
    config.password = password;
    // The sender is idle at this point, and the new settings must apply to the next call without
    // building a new sender.
    sender.setConfig(config);
    errors.clear();
    sender.sendNotification(subject, body, account, {recipients.first()});
    // `finished` was not cleared, unlike `errors`, so its total must reach 2.
    QVERIFY(runUntilFinished(sender, finished, 2, 30000).completed);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(recipientsOf(server.messages()), QStringList{recipients.first()});
}

void TestSmtpMailSender::destructionDoesNotWaitForTheServer()
{
    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("silent")), qPrintable(server.errorText()));
    const int connectMs = 60000;
    auto sender = std::make_unique<notify::SmtpMailSender>(configFor(server.port(), connectMs));
    QSignalSpy errors(sender.get(), &notify::MailSender::errorRaised);
    sender->sendNotification(subject, body, account,
                             {QStringLiteral("a@example.test"), QStringLiteral("b@example.test")});
    QTest::qWait(300); // let the worker get stuck in the greeting wait

    QElapsedTimer clock;
    clock.start();
    // Destroyed with the first recipient still waiting and the second not yet tried. With a limit
    // of 60000 ms, the check allows 15000 ms, far less than waiting out even one recipient.
    sender.reset();
    // Far below the connect time-out the worker was waiting in: the wait was cut short.
    QVERIFY2(clock.elapsed() < connectMs / 4, qPrintable(QString::number(clock.elapsed())));
    // The spy outlives the sender and keeps its count; an interrupted job must not report its
    // recipients as failed.
    QCOMPARE(errors.count(), 0);
}

QTEST_GUILESS_MAIN(TestSmtpMailSender)
#include "tst_smtpmailsender.moc"
