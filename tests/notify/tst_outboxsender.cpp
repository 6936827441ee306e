// SmtpMailSender with its outbox against a real SMTP server (aiosmtpd on 127.0.0.1) that goes
// down and comes back on the same port, defers one recipient with 451 and refuses another with
// 550. The agent's clock is moved ahead instead of waiting for the retry times.

#include "mimereader.h"
#include "outboxfixture.h"
#include "smtptestserver.h"

#include "notify/mailsequence.h"
#include "notify/outboxmessage.h"
#include "notify/smtpmailsender.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

#include <atomic>
#include <memory>

namespace {

namespace ms = notify::mailsequence;
using namespace outboxtest;

// The three limits (2, 2 and 5 seconds) are far below the 30 seconds that Rig::waitFinished
// allows, so a single stalled attempt ends as a reported failure before the test gives up waiting.
notify::MailConfig configFor(quint16 port)
{
    notify::MailConfig config;
    config.server = QStringLiteral("smtp://127.0.0.1:%1").arg(port);
    config.connectMs = 2000;
    config.responseMs = 2000;
    config.transferMs = 5000;
    return config;
}

// Reads the outbox from disk instead of asking the sender, so the tests see what a restarted
// sender would find. A missing folder gives an empty list and a file that cannot be opened is
// skipped. Only the message part of the parse result is used, so a file with unreadable content
// still adds an entry and shows up in the size checks.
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

// Renders each emission as "address" or, when the signal has a second argument, "address number".
// That argument goes through toInt, so true reads 1 and false reads 0: "x 1" means delivered to x,
// "x 0" means not. recipientQueued has one argument and gives the bare address.
QStringList recipientsOf(const QList<QVariantList> &spy)
{
    QStringList out;
    for (const QVariantList &args : spy)
        out << args.at(0).toString() +
                   (args.size() > 1 ? QStringLiteral(" %1").arg(args.at(1).toInt()) : QString());
    return out;
}

// Keeps the order of emission, so a comparison pins which errors were raised and also their
// sequence.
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
    // Seconds added to the real time. The clock lambda holds its own reference, so the value lives
    // as long as any sender's clock does, and being atomic it can be read from another thread
    // while the test stores a new value. A second make() keeps it, so moved time survives a
    // restart.
    std::shared_ptr<std::atomic<qint64>> offset = std::make_shared<std::atomic<qint64>>(0);
    // Declared before the spies, so it is destroyed after them.
    std::unique_ptr<notify::SmtpMailSender> sender;
    std::unique_ptr<QSignalSpy> finished, errors, handled, queued, retried, waiting;

    // Calling this again plays a restart of the agent. The new sender is constructed before the
    // assignment destroys the old one, but it gets the folder only in setOutbox, when the old one
    // is gone, so two senders do not share an outbox. The spies are replaced too and start
    // counting from zero.
    void make(const notify::MailConfig &config, const QString &folder, int hours = 24)
    {
        sender = std::make_unique<notify::SmtpMailSender>(config);
        // The clock still runs on in real time; the offset only shifts it. A retry time can thus
        // be passed by a little more than the stored number of seconds, not less.
        sender->setClock([offset = offset] { return QDateTime::currentDateTime().addSecs(offset->load()); });
        finished = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::finished);
        errors = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::errorRaised);
        handled = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::recipientHandled);
        queued = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::recipientQueued);
        retried = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::retryHandled);
        waiting = std::make_unique<QSignalSpy>(sender.get(), &notify::MailSender::waitingChanged);
        // Must come last: the sender reads the folder from here on and reports the number waiting,
        // which the spies have to be connected to see, and due times need the test's clock. Zero
        // hours turns the outbox off.
        sender->setOutbox(folder, hours);
    }
    void clear()
    {
        // The waiting spy is left out on purpose, so its last() entry still holds the latest
        // number after a clear. Clearing finished restarts the count that waitFinished compares
        // with.
        for (QSignalSpy *spy : {finished.get(), errors.get(), handled.get(), queued.get(), retried.get()})
            spy->clear();
    }
    // The count is the total since make() or clear(), not the number of further signals. The
    // result needs an exact match, so one finish too many fails just as a timeout does. An extra
    // signal that arrives after the return is not noticed here.
    bool waitFinished(int count, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        // Signals already recorded are counted first, so a finish that came before the call is not
        // missed. Each wait runs the event loop for at most 200 ms and the total is then checked
        // again.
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
    // libcurl's global setup has to be done before other use of the library, so it runs once ahead
    // of all tests and is paired with the cleanup after the last one.
    void initTestCase() { QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void cleanupTestCase() { curl_global_cleanup(); }
    void init();

    void serverDownThenBack();
    void deferredAndRefusedRecipients();
    void folderThatCannotBeMade();
    void plainNotificationsAreNeverKept();
    void stormReportWithoutOutbox();
    void stormReportMergedInTheOutbox();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

// Qt Test runs this before each test function, so no test sees messages left by another; replacing
// m_dir also deletes the previous temporary directory.
void TestOutboxSender::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Only the path is set. Neither of its two levels exists yet, so the sender has to create
    // them, and a test can tell from the missing folder that nothing was kept.
    m_folder = m_dir->filePath(QStringLiteral("TelvarDeviceMonitoring/outbox"));
}

// Follows two recipients' messages through a failed first attempt, a restart, a quiet failed
// retry, a merge with a newer report and the final delivery. The steps build on each other: the
// offsets 10, 31, 60 and 95 are all seconds from the same real clock.
void TestOutboxSender::serverDownThenBack()
{
    // Kept in a variable because the server is later started on this very port, where the sender's
    // unchanged configuration finds it.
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
    // Four numbers for each recipient, one whole group after the other: the failure for the first
    // recipient does not stop the attempt for the second.
    QCOMPARE(numbersOf(*rig.errors), (QList<int>{1007, ms::NotSignedOn, ms::NotSignedOn, ms::NotSignedOn,
                                                 1007, ms::NotSignedOn, ms::NotSignedOn, ms::NotSignedOn}));
    QCOMPARE(recipientsOf(*rig.handled), (QStringList{a + QStringLiteral(" 0"), b + QStringLiteral(" 0")}));
    QCOMPARE(recipientsOf(*rig.queued), (QStringList{a, b}));
    // One alert to two recipients is kept as two messages, so each can be retried and removed on
    // its own.
    QCOMPARE(rig.sender->waitingMessages(), 2);
    QCOMPARE(waitingIn(m_folder).size(), 2);

    // A restart finds them.
    rig.make(configFor(port), m_folder);
    // The spy is new, so this one emission comes from the restarted sender, and its 2 can only
    // have been read from the folder.
    QTRY_COMPARE(rig.waiting->count(), 1);
    QCOMPARE(rig.waiting->first().at(0).toInt(), 2);
    QCOMPARE(rig.sender->waitingMessages(), 2);

    // Not due yet: nothing is tried. Due and still down: tried, no error box.
    rig.offset->store(10);
    rig.sender->retryWaiting();
    QVERIFY(rig.waitFinished(1));
    // A pass with nothing due still ends with finished, which is what the wait above relies on;
    // the empty spy shows that no message was tried.
    QVERIFY(rig.retried->isEmpty());
    rig.offset->store(31);
    rig.sender->retryWaiting();
    QVERIFY(rig.sender->isBusy());
    // The spies were not cleared, so 2 stands for the idle pass at 10 seconds plus this one.
    QVERIFY(rig.waitFinished(2));
    QVERIFY(!rig.sender->isBusy());
    QCOMPARE(recipientsOf(*rig.retried), (QStringList{a + QStringLiteral(" 0"), b + QStringLiteral(" 0")}));
    QVERIFY(rig.errors->isEmpty());
    // The first send and the retry at 31 seconds make 2. The pass at 10 seconds must not count as
    // an attempt.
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
    // Copied now because delivery empties the folder, and the checks on the received mail need the
    // kept messages.
    const QList<notify::OutboxMessage> merged = waitingIn(m_folder);
    QCOMPARE(merged.size(), 2);
    // Each kept message has absorbed one earlier report, the one from 9:00 PM.
    for (const notify::OutboxMessage &m : merged)
        QCOMPARE(m.replaces, 1);

    // Back on the same port: the next due retry delivers each once, as it was kept.
    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain"), {}, {}, {}, port), qPrintable(server.errorText()));
    // The merged message was first tried at 60, so 35 seconds have gone by for it, more than the
    // 31 that were enough for the retry above.
    rig.offset->store(95);
    rig.clear();
    rig.sender->retryWaiting();
    QVERIFY(rig.waitFinished(1));
    QCOMPARE(recipientsOf(*rig.retried), (QStringList{a + QStringLiteral(" 1"), b + QStringLiteral(" 1")}));
    QVERIFY(rig.errors->isEmpty());
    QCOMPARE(rig.sender->waitingMessages(), 0);
    QCOMPARE(rig.waiting->last().at(0).toInt(), 0);
    QVERIFY(waitingIn(m_folder).isEmpty());

    // Looked up by recipient so that the order of arrival does not matter. take() removes the
    // entry, so a second mail to the same address would fail the contains() check.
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
        // The ID and, below, the date must be those stored in the outbox: a retry sends the same
        // message again and does not make a new one. The date check also requires Date to be the
        // first header.
        QCOMPARE(got.meta.value(QStringLiteral("message_id")).toString(), kept.messageId);
        QVERIFY(got.content.startsWith(
            QByteArray("Date: " + kept.date.toString(Qt::RFC2822Date).toLatin1() + "\r\n")));
        // Headers end at the first blank line; the 4 skips its "\r\n\r\n".
        const QByteArray body = got.content.mid(got.content.indexOf("\r\n\r\n") + 4);
        QCOMPARE(body, kept.body.toUtf8());
        // Device 1 was in both reports, and its 9:01 PM line must stand here in place of the one
        // from 9:00 PM.
        QVERIFY(body.startsWith((line(2, "9:01 PM") + QStringLiteral("\r\n") + line(1, "9:01 PM")).toUtf8()));
        QVERIFY(body.contains("This report replaces 1 earlier report that could not be sent since "));
    }
}

// One alert meets three outcomes in one pass: accepted, deferred with 451 and refused with 550.
// Only the deferred recipient may leave a message in the outbox, since a later try can still
// succeed for it.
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
    // The accepted recipient adds nothing. The other two add two numbers each, the server's reply
    // code and one NotRun, unlike the four numbers when no connection can be made.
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
    // Time spent since the first attempt adds to these 30 seconds, which is enough to make the
    // retry due.
    rig.offset->store(30);
    rig.clear();
    rig.sender->retryWaiting();
    QVERIFY(rig.waitFinished(1));
    QCOMPARE(recipientsOf(*rig.retried), QStringList{deferred + QStringLiteral(" 1")});
    QVERIFY(rig.errors->isEmpty());
    const QList<SmtpTestServer::Message> received = server.messages();
    // The server's list still holds the first recipient's mail from the earlier pass, so 2 means
    // exactly one new message.
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.last().meta.value(QStringLiteral("message_id")).toString(), kept.first().messageId);
}

void TestOutboxSender::folderThatCannotBeMade()
{
    // A file stands where the folder should be: one error box, then mail as without the outbox.
    QVERIFY(QDir().mkpath(QFileInfo(m_folder).absolutePath()));
    // Opening for writing creates an empty file under the folder's name. Only the parent was made
    // above, so the folder cannot be created whatever the permissions are.
    QFile blocker(m_folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Rig rig;
    rig.make(configFor(SmtpTestServer::closedPort()), m_folder);
    // Each cycle gives two finishes, one for the alert and one for the retry pass that finds
    // nothing waiting. The spies are not cleared, so the totals are 2 and then 4.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        rig.sender->sendAlert(notify::MessageKind::FailureReport, subject, QStringLiteral("ER- x\r\n"),
                              account, {a, b});
        rig.sender->retryWaiting();
        QVERIFY(rig.waitFinished(2 * cycle));
    }
    const QList<int> numbers = numbersOf(*rig.errors);
    QCOMPARE(numbers.count(ms::OutboxUnwritable), 1);
    // The outbox error comes ahead of the first message's own errors, and the second cycle does
    // not repeat it.
    QCOMPARE(numbers.first(), ms::OutboxUnwritable);
    // Two cycles times two recipients give 4 connection attempts.
    QCOMPARE(numbers.count(1007), 4); // each message tried once, as without the outbox
    QVERIFY(rig.errors->first().at(1).toString().contains(m_folder));
    QVERIFY(rig.queued->isEmpty());
    QVERIFY(rig.retried->isEmpty());
    QCOMPARE(rig.sender->waitingMessages(), 0);
}

// With the outbox on, a plain notification that fails must leave no trace on disk; with it off,
// the same holds for an alert.
void TestOutboxSender::plainNotificationsAreNeverKept()
{
    Rig rig;
    rig.make(configFor(SmtpTestServer::closedPort()), m_folder);
    rig.sender->sendNotification(subject, QStringLiteral("OK- x\r\n"), account, {a});
    QVERIFY(rig.waitFinished(1));
    // One recipient's group of four step errors, shown once.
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
    // waitFinished returns at the first finish. This pause gives a second one time to arrive, so
    // the count below shows that retryWaiting stays silent when the outbox is off.
    QTest::qWait(100);
    QCOMPARE(off.finished->count(), 1);
    QVERIFY(off.queued->isEmpty());
    QVERIFY(!QFileInfo::exists(m_folder));
}

namespace {

// The last line gets its line end too, as in the reports the sender is given; an empty list gives
// an empty text.
QString crlfText(const QStringList &lines)
{
    QString out;
    for (const QString &l : lines)
        out += l + QStringLiteral("\r\n");
    return out;
}

// A line about a network, not a device. It leads the report, does not count toward the storm
// threshold or the "all 6", and gets no row in the CSV file.
const QString outageLine = QStringLiteral("Outage: 127.0.0.0/24 - 6 of 6 devices silent; no router answers");

// The message the server received for `recipient`, as Python's email package reads it.
QJsonObject receivedFor(const SmtpTestServer &server, const QString &recipient, QByteArray *raw = nullptr)
{
    for (const SmtpTestServer::Message &got : server.messages()) {
        const QStringList to = got.meta.value(QStringLiteral("rcpt_tos")).toVariant().toStringList();
        // The whole recipient list is compared, so a mail sent to several addresses at once would
        // not match. The first match is returned; with none, the object is empty, raw stays
        // untouched and the caller's comparisons fail.
        if (to != QStringList{recipient})
            continue;
        if (raw)
            *raw = got.content;
        QString error;
        const QJsonObject read = readMime(got.content, &error);
        // A read error is only logged here; the caller's checks on the returned object decide the
        // result.
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
        return read;
    }
    return {};
}

// Precise to the minute: 9:00 PM on 16 December 2026 gives silent-devices-20261216-2100.csv.
QString csvFileName(const QDateTime &date)
{
    return QStringLiteral("silent-devices-%1.csv").arg(date.toString(QStringLiteral("yyyyMMdd-HHmm")));
}

} // namespace

// Shows that cutting a long report does not depend on the outbox, which is off here, and that it
// applies to failure reports alone: the other two mails carry six device lines as well and must
// arrive whole.
void TestOutboxSender::stormReportWithoutOutbox()
{
    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain")), qPrintable(server.errorText()));
    Rig rig;
    rig.make(configFor(server.port()), m_folder, 0);
    rig.sender->setStormThreshold(3);
    QStringList report{outageLine};
    // This name has a non-ASCII letter and a comma, so it tests both the text encoding and the
    // quoting in the CSV file.
    report << QStringLiteral(
        "ER- Date/Time: 12/16/2026 9:00 PM, IP: 127.0.0.1 (K\u00fcche, Nord/1), Time : 0 ms");
    for (int device = 2; device <= 6; ++device)
        report << line(device, "9:00 PM");
    // The attachment's name carries the minute of sending. The times before and after are both
    // accepted, because the minute may change while the mails go out.
    const QDateTime before = QDateTime::currentDateTime();
    rig.sender->sendAlert(notify::MessageKind::FailureReport, subject, crlfText(report), account, {a});
    // Neither an all-clear nor the Send Email button's mail is ever cut.
    QStringList okLines;
    for (int device = 1; device <= 6; ++device)
        okLines << line(device, "9:05 PM").replace(QStringLiteral("ER- "), QStringLiteral("OK- "));
    rig.sender->sendAlert(notify::MessageKind::AllClear, subject, crlfText(okLines), account, {b});
    rig.sender->sendNotification(subject, crlfText(report), account, {QStringLiteral("button@example.test")});
    QVERIFY(rig.waitFinished(3));
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(rig.errors->isEmpty());

    const QJsonObject storm = receivedFor(server, a);
    QCOMPARE(storm.value(QStringLiteral("content_type")).toString(), QStringLiteral("multipart/mixed"));
    // An empty list means that Python's parser found nothing malformed in the MIME structure.
    QCOMPARE(storm.value(QStringLiteral("defects")).toArray(), QJsonArray());
    const QJsonArray attachments = storm.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 1);
    const QJsonObject csv = attachments.first().toObject();
    const QString name = csv.value(QStringLiteral("filename")).toString();
    QVERIFY2(name == csvFileName(before) || name == csvFileName(after), qPrintable(name));
    // The outage line, the first three device lines and the summary: with a threshold of 3, 6 - 3
    // = 3 devices are left to the file.
    QCOMPARE(storm.value(QStringLiteral("body")).toString(),
             crlfText({report.at(0), report.at(1), report.at(2), report.at(3),
                       QStringLiteral("\u2026 and 3 more, all 6 are in the attached file ") + name}));
    // The text in parentheses, "name/number", is split into the Name and MachNo columns. Only the
    // name with a comma is quoted.
    QStringList rows{QStringLiteral("Status,Date/Time,Address,Name,MachNo,Time ms"),
                     QStringLiteral("ER,12/16/2026 9:00 PM,127.0.0.1,\"K\u00fcche, Nord\",1,0")};
    for (int device = 2; device <= 6; ++device)
        rows << QStringLiteral("ER,12/16/2026 9:00 PM,127.0.0.%1,Dev%1,1,0").arg(device);
    QCOMPARE(csv.value(QStringLiteral("data")).toString(), crlfText(rows));

    const QJsonObject allClear = receivedFor(server, b);
    QCOMPARE(allClear.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/plain"));
    QCOMPARE(allClear.value(QStringLiteral("body")).toString(), crlfText(okLines));
    const QJsonObject button = receivedFor(server, QStringLiteral("button@example.test"));
    QCOMPARE(button.value(QStringLiteral("content_type")).toString(), QStringLiteral("text/plain"));
    QCOMPARE(button.value(QStringLiteral("body")).toString(), crlfText(report));
}

void TestOutboxSender::stormReportMergedInTheOutbox()
{
    // Two cycles' reports wait while the server is down and merge; the merged report is cut anew
    // when it goes out: the newest report's lines lead, the CSV file holds every device once.
    const quint16 port = SmtpTestServer::closedPort();
    QVERIFY(port != 0);
    Rig rig;
    rig.make(configFor(port), m_folder);
    rig.sender->setStormThreshold(3);
    // Four devices, one above the threshold of 3, so this report would be cut if it were sent
    // directly.
    const QStringList first{line(1, "9:00 PM"), line(2, "9:00 PM"), line(3, "9:00 PM"), line(4, "9:00 PM")};
    rig.sender->sendAlert(notify::MessageKind::FailureReport, subject, crlfText(first), account, {a});
    QVERIFY(rig.waitFinished(1));
    // The first report is above the threshold, yet the outbox keeps it whole.
    QList<notify::OutboxMessage> kept = waitingIn(m_folder);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().body, crlfText(first));
    // The threshold is stored with the message, so the cut can be made at delivery from the
    // complete text.
    QCOMPARE(kept.first().stormThreshold, 3);

    rig.offset->store(60);
    const QStringList second{outageLine, line(3, "9:01 PM"), line(4, "9:01 PM"), line(5, "9:01 PM"),
                             line(6, "9:01 PM")};
    rig.sender->sendAlert(notify::MessageKind::FailureReport, subject, crlfText(second), account, {a});
    QVERIFY(rig.waitFinished(2));
    kept = waitingIn(m_folder);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().replaces, 1);
    // The newer report's five lines come first. Devices 3 and 4 were in both and keep only their
    // 9:01 PM lines; devices 1 and 2 follow with their 9:00 PM lines, 5 + 2 = 7 in all.
    const QStringList merged{outageLine,         line(3, "9:01 PM"), line(4, "9:01 PM"), line(5, "9:01 PM"),
                             line(6, "9:01 PM"), line(1, "9:00 PM"), line(2, "9:00 PM")};
    QCOMPARE(kept.first().reportDeviceLines(), merged);

    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain"), {}, {}, {}, port), qPrintable(server.errorText()));
    rig.offset->store(95);
    rig.clear();
    rig.sender->retryWaiting();
    QVERIFY(rig.waitFinished(1));
    QVERIFY(rig.errors->isEmpty());
    QCOMPARE(server.messages().size(), 1);

    QByteArray raw;
    const QJsonObject got = receivedFor(server, a, &raw);
    QCOMPARE(got.value(QStringLiteral("defects")).toArray(), QJsonArray());
    // The name follows the stored date, not the time of delivery, so here a single exact value can
    // be expected.
    const QString name = csvFileName(kept.first().date);
    const QString body = got.value(QStringLiteral("body")).toString();
    const QStringList bodyLines = body.split(QStringLiteral("\r\n"));
    QCOMPARE(bodyLines.mid(0, 5),
             (QStringList{outageLine, line(3, "9:01 PM"), line(4, "9:01 PM"), line(5, "9:01 PM"),
                          QStringLiteral("\u2026 and 3 more, all 6 are in the attached file ") + name}));
    QVERIFY2(bodyLines.value(5).startsWith(QStringLiteral("This report replaces 1 earlier report")),
             qPrintable(body));
    // Five lines up to the summary, one about the replaced report, and the empty string that
    // split() leaves after the last line end.
    QCOMPARE(bodyLines.size(), 7); // and the final line end
    const QJsonArray attachments = got.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 1);
    QCOMPARE(attachments.first().toObject().value(QStringLiteral("filename")).toString(), name);
    const QStringList rows = attachments.first()
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toString()
                                 .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QStringList addresses;
    // Skips the header row and takes the third field. Splitting at plain commas works because the
    // address stands before the name, the field that may be quoted.
    for (const QString &row : rows.mid(1))
        addresses << row.section(u',', 2, 2);
    QCOMPARE(addresses, (QStringList{QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4"),
                                     QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.6"),
                                     QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}));
    QVERIFY(raw.startsWith(QByteArray("Date: " + kept.first().date.toString(Qt::RFC2822Date).toLatin1())));
}

// Runs without a GUI application object, so no display is needed, yet with the event loop that the
// spies wait on.
QTEST_GUILESS_MAIN(TestOutboxSender)
#include "tst_outboxsender.moc"
