// SmtpMailSender with its outbox against a real SMTP server (aiosmtpd on 127.0.0.1) that goes
// down and comes back on the same port, defers one recipient with 451 and refuses another with
// 550. The agent's clock is moved ahead instead of waiting for the retry times.

#include "outboxfixture.h"
#include "smtptestserver.h"

#include "notify/mailsequence.h"
#include "notify/outboxmessage.h"
#include "notify/smtpmailsender.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

#include <atomic>
#include <memory>

namespace {

namespace ms = notify::mailsequence;
using namespace outboxtest;

notify::MailConfig configFor(quint16 port)
{
    notify::MailConfig config;
    config.server = QStringLiteral("smtp://127.0.0.1:%1").arg(port);
    config.connectMs = 2000;
    config.responseMs = 2000;
    config.transferMs = 5000;
    return config;
}

QList<notify::OutboxMessage> waitingIn(const QString &folder)
{
    QList<notify::OutboxMessage> messages;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("msg-*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            messages << notify::OutboxMessage::fromFileData(file.readAll()).message;
    }
    return messages;
}

QStringList recipientsOf(const QList<QVariantList> &spy)
{
    QStringList out;
    for (const QVariantList &args : spy)
        out << args.at(0).toString() +
                   (args.size() > 1 ? QStringLiteral(" %1").arg(args.at(1).toInt()) : QString());
    return out;
}

QList<int> numbersOf(const QList<QVariantList> &spy)
{
    QList<int> out;
    for (const QVariantList &args : spy)
        out << args.at(0).toInt();
    return out;
}

// A sender with an outbox, a clock the test moves, and spies on all it says.
struct Rig
{
    std::shared_ptr<std::atomic<qint64>> offset = std::make_shared<std::atomic<qint64>>(0);
    std::unique_ptr<notify::SmtpMailSender> sender;
    std::unique_ptr<QSignalSpy> finished, errors, handled, queued, retried, waiting;

    void make(const notify::MailConfig &config, const QString &folder, int hours = 24)
    {
        sender = std::make_unique<notify::SmtpMailSender>(config);
        sender->setClock([offset = offset] { return QDateTime::currentDateTime().addSecs(offset->load()); });
        finished = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::finished);
        errors = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::errorRaised);
        handled = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::recipientHandled);
        queued = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::recipientQueued);
        retried = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::retryHandled);
        waiting = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::waitingChanged);
        sender->setOutbox(folder, hours);
    }
    void clear()
    {
        for (QSignalSpy *spy : {finished.get(), errors.get(), handled.get(), queued.get(), retried.get()})
            spy->clear();
    }
    bool waitFinished(int count, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (finished->count() < count && clock.elapsed() < timeoutMs)
            finished->wait(200);
        return finished->count() == count;
    }
};

} // namespace

class TestOutboxSender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void cleanupTestCase() { curl_global_cleanup(); }
    void init();

    void serverDownThenBack();
    void deferredAndRefusedRecipients();
    void folderThatCannotBeMade();
    void plainNotificationsAreNeverKept();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

void TestOutboxSender::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("TelvarDeviceMonitoring/outbox"));
}

void TestOutboxSender::serverDownThenBack()
{
    const quint16 port = SmtpTestServer::closedPort();
    QVERIFY(port != 0);
    Rig rig;
    rig.make(configFor(port), m_folder);
    QTRY_COMPARE(rig.waiting->count(), 1); // read at start, even when empty
    QCOMPARE(rig.waiting->first().at(0).toInt(), 0);

    // Down: the first attempt gives the step error boxes of today, and the messages wait.
    rig.sender->sendAlert(notify::MessageKind::FailureReport, subject,
                          line(1, "9:00 PM") + QStringLiteral("\r\n"), account, {a, b});
    QVERIFY(rig.sender->isBusy());
    QVERIFY(rig.waitFinished(1));
    QCOMPARE(numbersOf(*rig.errors), (QList<int>{1007, ms::NotSignedOn, ms::NotSignedOn, ms::NotSignedOn,
                                                 1007, ms::NotSignedOn, ms::NotSignedOn, ms::NotSignedOn}));
    QCOMPARE(recipientsOf(*rig.handled), (QStringList{a + QStringLiteral(" 0"), b + QStringLiteral(" 0")}));
    QCOMPARE(recipientsOf(*rig.queued), (QStringList{a, b}));
    QCOMPARE(rig.sender->waitingMessages(), 2);
    QCOMPARE(waitingIn(m_folder).size(), 2);

    // A restart finds them.
    rig.make(configFor(port), m_folder);
    QTRY_COMPARE(rig.waiting->count(), 1);
    QCOMPARE(rig.waiting->first().at(0).toInt(), 2);
    QCOMPARE(rig.sender->waitingMessages(), 2);

    // Not due yet: nothing is tried. Due and still down: tried, no error box.
    rig.offset->store(10);
    rig.sender->retryWaiting();
    QVERIFY(rig.waitFinished(1));
    QVERIFY(rig.retried->isEmpty());
    rig.offset->store(31);
    rig.sender->retryWaiting();
    QVERIFY(rig.sender->isBusy());
    QVERIFY(rig.waitFinished(2));
    QVERIFY(!rig.sender->isBusy());
    QCOMPARE(recipientsOf(*rig.retried), (QStringList{a + QStringLiteral(" 0"), b + QStringLiteral(" 0")}));
    QVERIFY(rig.errors->isEmpty());
    for (const notify::OutboxMessage &m : waitingIn(m_folder))
        QCOMPARE(m.attempts, 2);

    // The next cycle's report merges with the waiting one: still one message per recipient.
    rig.offset->store(60);
    rig.clear();
    rig.sender->sendAlert(notify::MessageKind::FailureReport, subject,
                          line(2, "9:01 PM") + QStringLiteral("\r\n") + line(1, "9:01 PM") +
                              QStringLiteral("\r\n"),
                          account, {a, b});
    QVERIFY(rig.waitFinished(1));
    QCOMPARE(rig.errors->count(), 8); // a new message: its first failed attempt shows
    const QList<notify::OutboxMessage> merged = waitingIn(m_folder);
    QCOMPARE(merged.size(), 2);
    for (const notify::OutboxMessage &m : merged)
        QCOMPARE(m.replaces, 1);

    // Back on the same port: the next due retry delivers each once, as it was kept.
    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain"), {}, {}, {}, port), qPrintable(server.errorText()));
    rig.offset->store(95);
    rig.clear();
    rig.sender->retryWaiting();
    QVERIFY(rig.waitFinished(1));
    QCOMPARE(recipientsOf(*rig.retried), (QStringList{a + QStringLiteral(" 1"), b + QStringLiteral(" 1")}));
    QVERIFY(rig.errors->isEmpty());
    QCOMPARE(rig.sender->waitingMessages(), 0);
    QCOMPARE(rig.waiting->last().at(0).toInt(), 0);
    QVERIFY(waitingIn(m_folder).isEmpty());

    QHash<QString, notify::OutboxMessage> keptFor;
    for (const notify::OutboxMessage &m : merged)
        keptFor.insert(m.recipient, m);
    const QList<SmtpTestServer::Message> received = server.messages();
    QCOMPARE(received.size(), 2);
    for (const SmtpTestServer::Message &got : received) {
        const QStringList to = got.meta.value(QStringLiteral("rcpt_tos")).toVariant().toStringList();
        QCOMPARE(to.size(), 1);
        QVERIFY(keptFor.contains(to.first()));
        const notify::OutboxMessage kept = keptFor.take(to.first());
        QCOMPARE(got.meta.value(QStringLiteral("message_id")).toString(), kept.messageId);
        QVERIFY(got.content.startsWith(
            QByteArray("Date: " + kept.date.toString(Qt::RFC2822Date).toLatin1() + "\r\n")));
        const QByteArray body = got.content.mid(got.content.indexOf("\r\n\r\n") + 4);
        QCOMPARE(body, kept.body.toUtf8());
        QVERIFY(body.startsWith((line(2, "9:01 PM") + QStringLiteral("\r\n") + line(1, "9:01 PM")).toUtf8()));
        QVERIFY(body.contains("This report replaces 1 earlier report that could not be sent since "));
    }
}

void TestOutboxSender::deferredAndRefusedRecipients()
{
    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain")), qPrintable(server.errorText()));
    const QString deferred = QStringLiteral("busy@example.test");
    const QString refused = QStringLiteral("reject@example.test");
    QVERIFY(server.setDeferred({deferred}));
    Rig rig;
    rig.make(configFor(server.port()), m_folder);

    rig.sender->sendAlert(notify::MessageKind::AllClear, subject, QStringLiteral("all devices answer\r\n"),
                          account, {a, deferred, refused});
    QVERIFY(rig.waitFinished(1));
    QCOMPARE(numbersOf(*rig.errors), (QList<int>{451, ms::NotRun, 550, ms::NotRun}));
    QCOMPARE(recipientsOf(*rig.handled),
             (QStringList{a + QStringLiteral(" 1"), deferred + QStringLiteral(" 0"),
                          refused + QStringLiteral(" 0")}));
    QCOMPARE(recipientsOf(*rig.queued), QStringList{deferred});
    const QList<notify::OutboxMessage> kept = waitingIn(m_folder);
    QCOMPARE(kept.size(), 1); // none for the refused recipient
    QCOMPARE(kept.first().recipient, deferred);
    QCOMPARE(server.messages().size(), 1);

    QVERIFY(server.setDeferred({}));
    rig.offset->store(30);
    rig.clear();
    rig.sender->retryWaiting();
    QVERIFY(rig.waitFinished(1));
    QCOMPARE(recipientsOf(*rig.retried), QStringList{deferred + QStringLiteral(" 1")});
    QVERIFY(rig.errors->isEmpty());
    const QList<SmtpTestServer::Message> received = server.messages();
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.last().meta.value(QStringLiteral("message_id")).toString(), kept.first().messageId);
}

void TestOutboxSender::folderThatCannotBeMade()
{
    // A file stands where the folder should be: one error box, then mail as without the outbox.
    QVERIFY(QDir().mkpath(QFileInfo(m_folder).absolutePath()));
    QFile blocker(m_folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Rig rig;
    rig.make(configFor(SmtpTestServer::closedPort()), m_folder);
    for (int cycle = 1; cycle <= 2; ++cycle) {
        rig.sender->sendAlert(notify::MessageKind::FailureReport, subject, QStringLiteral("ER- x\r\n"),
                              account, {a, b});
        rig.sender->retryWaiting();
        QVERIFY(rig.waitFinished(2 * cycle));
    }
    const QList<int> numbers = numbersOf(*rig.errors);
    QCOMPARE(numbers.count(ms::OutboxUnwritable), 1);
    QCOMPARE(numbers.first(), ms::OutboxUnwritable);
    QCOMPARE(numbers.count(1007), 4); // each message tried once, as without the outbox
    QVERIFY(rig.errors->first().at(1).toString().contains(m_folder));
    QVERIFY(rig.queued->isEmpty());
    QVERIFY(rig.retried->isEmpty());
    QCOMPARE(rig.sender->waitingMessages(), 0);
}

void TestOutboxSender::plainNotificationsAreNeverKept()
{
    Rig rig;
    rig.make(configFor(SmtpTestServer::closedPort()), m_folder);
    rig.sender->sendNotification(subject, QStringLiteral("OK- x\r\n"), account, {a});
    QVERIFY(rig.waitFinished(1));
    QCOMPARE(rig.errors->count(), 4);
    QCOMPARE(recipientsOf(*rig.handled), QStringList{a + QStringLiteral(" 0")});
    QVERIFY(rig.queued->isEmpty());
    QVERIFY(!QFileInfo::exists(m_folder));

    // Off (0 hours): alerts are plain notifications too, and retryWaiting does nothing.
    Rig off;
    off.make(configFor(SmtpTestServer::closedPort()), m_folder, 0);
    off.sender->sendAlert(notify::MessageKind::FailureReport, subject, QStringLiteral("ER- x\r\n"), account,
                          {a});
    off.sender->retryWaiting();
    QVERIFY(off.waitFinished(1));
    QTest::qWait(100);
    QCOMPARE(off.finished->count(), 1);
    QVERIFY(off.queued->isEmpty());
    QVERIFY(!QFileInfo::exists(m_folder));
}

QTEST_GUILESS_MAIN(TestOutboxSender)
#include "tst_outboxsender.moc"
