// The outbox's rules with a mail server stand-in and a clock that moves only when told: what is
// kept, when it is tried again, in which order, what is merged, what the user is told, and how
// the folder's files behave (write-ahead, restart, damaged and foreign files, a folder that
// cannot be written). The files are real, in a temporary folder.

#include "outboxfixture.h"

#include "common/owneronlycheck.h"
#include "notify/outbox.h"
#include "notify/outboxfolder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace outboxtest;
using notify::MessageKind;
using notify::Outbox;
using notify::OutboxMessage;

namespace {

// Joins the lines with CRLF and closes with one more, so a single line becomes "line\r\n". The
// merge tests compare whole bodies with this result, which makes the line ends and the closing
// CRLF part of what they check.
QString report(const QStringList &lines)
{
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// Sorted by name and without subfolders, so the "damaged" folder inside the outbox folder doesn't
// count. A folder that doesn't exist gives an empty list too, so isEmpty() on the result doesn't
// prove that the folder is there.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function and each data row, so the
// tests share no files, clock time or recorded events. A typical test sets the server's answer,
// sends an alert, moves the clock, calls retryWaiting() and then compares what the server got,
// what the recorder heard and what is left in the folder.
class TestOutbox : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstFailureReportedAndKept();
    void deliveredAtOnceLeavesNothing();
    void retrySchedule();
    void givenUpAfterHours();
    // Qt Test pairs this with refusedOnRetry() by its name and runs that test once per row.
    // Renaming one without the other breaks the pairing.
    void refusedOnRetry_data();
    void refusedOnRetry();
    void neverOvertakes();
    void newAlertTriesQueueInOrder();
    void mergeFailureReports();
    void mergeStopsAtAllClear();
    void damagedAndForeignFilesSetAside();
    void unwritableFolder();
    void messageInFolderOthersMayReadIsPrivate();
    void removedRecipientStillServed();
    void writeAheadAndRestart();
    void signOffFailureCountsAsDelivered();
    void logLinesKeepBodyOutAndMaskRecipients();
    void offKeepsNothing();
    void recipientListedTwice();

private:
    // A fresh outbox on the fixture's folder, connected to the recorder.
    Outbox &reopen(int hours = 24);

    // Owns the real folder on disk; destroying it deletes the files. It is a pointer so that
    // init() can give each test a new folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Two levels below the temporary folder. Neither level exists after init(), which lets the
    // tests see whether the outbox makes them, and lets unwritableFolder() put a file in the way.
    QString m_folder;
    FakeServer m_server;
    FakeClock m_clock;
    Recorder m_rec;
    // Declared last and so destroyed first, while the clock, the recorder and the folder it was
    // given still exist.
    std::unique_ptr<Outbox> m_outbox;
};

// Stands for a restart of the program: the messages in memory go with the old outbox, and the new
// one knows what it reads from the folder. Zero hours turns the outbox off.
Outbox &TestOutbox::reopen(int hours)
{
    m_outbox = std::make_unique<Outbox>();
    m_outbox->setClock(m_clock.clock());
    // Attached before open(), because opening already reports: a log line for a file it sets
    // aside, and the number of waiting messages. Attached later, the recorder would miss both.
    m_rec.attach(*m_outbox);
    m_outbox->open(m_folder, hours);
    return *m_outbox;
}

void TestOutbox::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The path is set but not created, so that the permissions checked later are those the outbox
    // itself gives to both levels.
    m_folder = m_dir->filePath(QStringLiteral("data/outbox"));
    m_server = FakeServer();
    // Has to follow the assignment above, which resets the whole server. The server looks into
    // this folder at each attempt, which is how writeAheadAndRestart() knows what was on disk at
    // that moment.
    m_server.folder = m_folder;
    m_clock = FakeClock();
    m_rec.clear();
    reopen();
    // Drops what open() reported, so the exact event lists in the tests start with the test's own
    // first call.
    m_rec.clear();
}

// The outbox goes first, so that it doesn't outlive the folder it works on.
void TestOutbox::cleanup()
{
    m_outbox.reset();
    m_dir.reset();
}

// Nothing is merged or retried here: one alert to two recipients against a server that is down. It
// checks the events, then the files that the failed attempts left behind.
void TestOutbox::firstFailureReportedAndKept()
{
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a, b});

    // The step errors as without the outbox, then handled and queued, per recipient in order.
    const QString e1007 = QStringLiteral("error 1007");
    // A failed connection gives one 1007 for the first step and three 2004 for the steps after it,
    // so each recipient accounts for four errors, then "handled" with 0 and "queued".
    const QString e2004 = QStringLiteral("error 2004");
    QCOMPARE(m_rec.signalEvents(),
             (QStringList{e1007, e2004, e2004, e2004, QStringLiteral("handled %1 0").arg(a),
                          QStringLiteral("queued %1").arg(a), e1007, e2004, e2004, e2004,
                          QStringLiteral("handled %1 0").arg(b), QStringLiteral("queued %1").arg(b)}));
    // Compares the start of the text alone; the reason that follows it is left open.
    QCOMPARE(m_rec.errors.first().second.left(QStringLiteral("Mail to %1, sign on: ").arg(a).size()),
             QStringLiteral("Mail to %1, sign on: ").arg(a));
    QCOMPARE(m_outbox->waitingMessages(), 2);
    // signalEvents() leaves out the "waiting" and "log" entries, so the count has to be looked up
    // in the full list of events.
    QVERIFY(m_rec.events.contains(QStringLiteral("waiting 2")));

    // One file per message and recipient, owner only, in a folder made owner only.
    const QStringList files = filesIn(m_folder);
    QCOMPARE(files.size(), 2);
    // problem() returns an empty text when the path is owner only, otherwise the reason, which is
    // printed if the check fails. The second argument is true for a folder and false for a file.
    QVERIFY2(owneronly::problem(m_folder, true).isEmpty(), qPrintable(owneronly::problem(m_folder, true)));
    const QString data = m_dir->filePath(QStringLiteral("data"));
    QVERIFY2(owneronly::problem(data, true).isEmpty(), qPrintable(owneronly::problem(data, true)));
    for (const QString &name : files) {
        const QString path = QDir(m_folder).filePath(name);
        QVERIFY2(owneronly::problem(path, false).isEmpty(), qPrintable(owneronly::problem(path, false)));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const OutboxMessage::Parsed parsed = OutboxMessage::fromFileData(file.readAll());
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        // The file was written before the attempt, so a count of 1 shows that it was written again
        // afterwards. Count, next time and last error are thus on disk, and a restart goes on with
        // the schedule instead of starting it over.
        QCOMPARE(parsed.message.attempts, 1);
        QCOMPARE(parsed.message.nextAttempt, m_clock.now.toUTC().addSecs(30));
        QVERIFY(parsed.message.lastError.contains(QStringLiteral("sign on")));
    }
}

// The server accepts at once, so each message is written ahead, sent and removed within the one
// call.
void TestOutbox::deliveredAtOnceLeavesNothing()
{
    m_outbox->sendAlert(m_server.transport(), MessageKind::AllClear, subject, QStringLiteral("back\r\n"),
                        account, {a, b, a});
    // A recipient listed twice gets a message per entry, as without the outbox.
    QCOMPARE(m_rec.signalEvents(),
             (QStringList{QStringLiteral("handled %1 1").arg(a), QStringLiteral("handled %1 1").arg(b),
                          QStringLiteral("handled %1 1").arg(a)}));
    QCOMPARE(m_server.delivered.size(), 3);
    QVERIFY(filesIn(m_folder).isEmpty());
    QCOMPARE(m_outbox->waitingMessages(), 0);
    // A message delivered at the first attempt is not late, and standard error stays quiet about
    // it.
    QVERIFY(m_rec.logLines.isEmpty());
}

void TestOutbox::retrySchedule()
{
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a});
    QCOMPARE(m_server.attempts.size(), 1);
    m_rec.clear();

    // After the n-th failed attempt the message rests this long; a call a second early does nothing.
    const QList<qint64> rests{30, 60, 120, 240, 480, 900, 900, 900};
    for (qsizetype i = 0; i < rests.size(); ++i) {
        const qsizetype before = m_server.attempts.size();
        // Stops one second short of the due time, then adds that second below, which pins the rest
        // from both sides: neither shorter nor longer values would pass.
        m_clock.advance(rests.at(i) - 1);
        m_outbox->retryWaiting(m_server.transport());
        QCOMPARE(m_server.attempts.size(), before);
        m_clock.advance(1);
        m_outbox->retryWaiting(m_server.transport());
        QCOMPARE(m_server.attempts.size(), before + 1);
        // The alert itself was attempt 1, so the first pass (i = 0) expects 2 and the last (i = 7)
        // expects 9.
        QCOMPARE(m_outbox->waiting().first().attempts, int(i) + 2);
    }
    // Later failed attempts: a line on standard error each, no error box, retryHandled.
    QVERIFY(m_rec.errors.isEmpty());
    QCOMPARE(m_rec.logLines.size(), rests.size());
    // A failed retry gives "retry" with 0 each time; "handled" belongs to the alert's own call and
    // doesn't come again.
    QCOMPARE(m_rec.signalEvents().count(QStringLiteral("retry %1 0").arg(a)), rests.size());
    QVERIFY(m_rec.logLines.first().contains(QStringLiteral("still waits after attempt 2")));

    // Every attempt carried the Date and Message-ID of the first.
    for (const OutboxMessage &m : std::as_const(m_server.attempts)) {
        QCOMPARE(m.messageId, m_server.attempts.first().messageId);
        QCOMPARE(m.date, m_server.attempts.first().date);
    }

    // Back up: the next due retry delivers, says so on standard error, and the file goes.
    m_server.otherwise = Answer::Accept;
    // The ninth failed attempt rests for the capped 900 s as well, so this step makes the message
    // exactly due.
    m_clock.advance(900);
    m_rec.clear();
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_rec.signalEvents(), QStringList{QStringLiteral("retry %1 1").arg(a)});
    QCOMPARE(m_rec.logLines.size(), 1);
    // The eight rests add up to 3630 s, and 900 more make 4530 s, which is 1 h 15 min 30 s since
    // the alert. The check stops after the hours.
    QVERIFY2(m_rec.logLines.first().contains(QStringLiteral("is sent, 1 h")),
             qPrintable(m_rec.logLines.first()));
    QVERIFY(m_rec.logLines.first().contains(a));
    QVERIFY(filesIn(m_folder).isEmpty());
    QVERIFY(m_rec.events.contains(QStringLiteral("waiting 0")));
}

// The age of a message ends its retries, not the number of attempts.
void TestOutbox::givenUpAfterHours()
{
    reopen(2);
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a});
    // Runs at 15, 30 and so on up to 105 minutes. A step equals the longest rest, so the message
    // is due each time, and it still waits after the last of the seven retries.
    for (int minutes = 15; minutes < 120; minutes += 15) {
        m_clock.advance(15 * 60);
        m_outbox->retryWaiting(m_server.transport());
    }
    QCOMPARE(m_outbox->waitingMessages(), 1);
    const qsizetype tried = m_server.attempts.size();
    m_rec.clear();

    m_clock.advance(15 * 60); // two hours after it was made
    // The server would take the message now. That the number of attempts stays the same shows that
    // the age is checked before sending, so a message that is too old is dropped even if it could
    // go out.
    m_server.otherwise = Answer::Accept;
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_server.attempts.size(), tried);
    QCOMPARE(m_rec.errorNumbers(), QList<int>{ms::RetryExpired});
    QVERIFY(m_rec.errors.first().second.startsWith(QStringLiteral("Mail to %1: ").arg(a)));
    QVERIFY(m_rec.errors.first().second.contains(QStringLiteral("within 2 hours")));
    // The error that reports the end also carries the reason of the last failed attempt, so the
    // user learns why the mail didn't get through.
    QVERIFY(m_rec.errors.first().second.contains(QStringLiteral("Couldn't connect")));
    QVERIFY(filesIn(m_folder).isEmpty());
    QVERIFY(m_rec.events.contains(QStringLiteral("waiting 0")));
}

void TestOutbox::refusedOnRetry_data()
{
    // The answer travels as an int and is cast back to Answer in the test. Another kind of refusal
    // can be added as a row, but the test looks for "550" in the error text.
    QTest::addColumn<int>("answer");
    QTest::newRow("recipient refused with 550") << int(Answer::Refuse);
}

// Shows the two kinds of refusal one after the other: a temporary one (451) keeps the message, a
// permanent one (550) on the retry ends it.
void TestOutbox::refusedOnRetry()
{
    QFETCH(int, answer);
    // An entry in answers applies to that one recipient; b gets the server's general answer and is
    // served at once, so one message waits and one is delivered.
    m_server.answers[a] = Answer::Defer;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a, b});
    QCOMPARE(m_rec.errorNumbers(), (QList<int>{451, ms::NotRun}));
    QCOMPARE(m_outbox->waitingMessages(), 1);
    QCOMPARE(m_server.delivered.size(), 1);
    m_rec.clear();

    m_server.answers[a] = Answer(answer);
    m_clock.advance(30);
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_rec.errorNumbers(), QList<int>{ms::RetryRefused});
    QVERIFY(m_rec.errors.first().second.startsWith(QStringLiteral("Mail to %1: ").arg(a)));
    QVERIFY(m_rec.errors.first().second.contains(QStringLiteral("550")));
    // The retry is reported as failed although the message is gone; the RetryRefused error is what
    // tells the user that no further attempt follows.
    QCOMPARE(m_rec.signalEvents().last(), QStringLiteral("retry %1 0").arg(a));
    QVERIFY(filesIn(m_folder).isEmpty());

    m_clock.advance(3600);
    m_outbox->retryWaiting(m_server.transport());
    // Three attempts are a and b in the alert plus the one retry of a. An hour is more than the
    // longest rest, so a message that was still kept would have been tried again by now.
    QCOMPARE(m_server.attempts.size(), 3);
}

// Messages to one recipient go out in the order they were made, even if a later one has the
// earlier due time. Otherwise an all-clear could arrive before the failure it belongs to.
void TestOutbox::neverOvertakes()
{
    // F1 has failed often (next try in 15 min); the all-clear behind it is younger.
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a});
    // Each step is exactly the rest after the attempt before it, so all five calls try the
    // message: one attempt by the alert and five here make 6.
    for (const qint64 rest : {30, 60, 120, 240, 480}) {
        m_clock.advance(rest);
        m_outbox->retryWaiting(m_server.transport());
    }
    QCOMPARE(m_outbox->waiting().first().attempts, 6);
    m_clock.advance(60);
    m_outbox->sendAlert(m_server.transport(), MessageKind::AllClear, subject, QStringLiteral("all clear\r\n"),
                        account, {a});
    QCOMPARE(m_outbox->waitingMessages(), 2);
    // Read after the alert above, because a new alert also tries the waiting report, due or not.
    // That attempt must not count in the comparison below.
    const qsizetype tried = m_server.attempts.size();

    // 30 s later the all-clear on its own would be due; the report ahead of it is not.
    m_server.otherwise = Answer::Accept;
    m_clock.advance(30);
    m_rec.clear();
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_server.attempts.size(), tried);
    QVERIFY(m_rec.signalEvents().isEmpty());

    // When the report falls due both go, report first.
    m_clock.advance(900);
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_server.delivered.size(), 2);
    QCOMPARE(m_server.delivered.at(0).kind, MessageKind::FailureReport);
    QCOMPARE(m_server.delivered.at(1).kind, MessageKind::AllClear);
    // Both come as "retry": the all-clear was already reported as handled, with 0, by the alert
    // that queued it.
    QCOMPARE(m_rec.signalEvents(),
             (QStringList{QStringLiteral("retry %1 1").arg(a), QStringLiteral("retry %1 1").arg(a)}));
}

// A new alert goes through the recipient's waiting messages first and ignores their due times. If
// the oldest fails, the ones behind it stay untried.
void TestOutbox::newAlertTriesQueueInOrder()
{
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a});
    m_clock.advance(5);
    m_rec.clear();

    // Still down: the new all-clear waits behind the report, which is tried again (not due, but
    // the server is contacted anyway); the all-clear itself is not tried.
    m_outbox->sendAlert(m_server.transport(), MessageKind::AllClear, subject, QStringLiteral("clear\r\n"),
                        account, {a});
    // Both attempts are the report's: the alert at the start and the one that the all-clear set
    // off after 5 s, well before the 30 s rest was over.
    QCOMPARE(m_server.attempts.size(), 2);
    QCOMPARE(m_server.attempts.last().kind, MessageKind::FailureReport);
    // No step errors appear: the report's attempt was a retry, which gives no error box, and the
    // all-clear had no attempt that could fail.
    QCOMPARE(m_rec.signalEvents(),
             (QStringList{QStringLiteral("retry %1 0").arg(a), QStringLiteral("handled %1 0").arg(a),
                          QStringLiteral("queued %1").arg(a)}));
    QCOMPARE(m_outbox->waiting().last().attempts, 0);

    // Up again with the next alert: the queue goes in order, then the new one.
    m_server.otherwise = Answer::Accept;
    m_clock.advance(5);
    m_rec.clear();
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(2, "9:01 PM")}), account, {a});
    QCOMPARE(m_server.delivered.size(), 3);
    QCOMPARE(m_server.delivered.at(0).kind, MessageKind::FailureReport);
    QCOMPARE(m_server.delivered.at(1).kind, MessageKind::AllClear);
    // The new report holds its own line alone. The all-clear between the two reports kept the
    // first one from being merged into it.
    QCOMPARE(m_server.delivered.at(2).body, report({line(2, "9:01 PM")}));
    // The two old messages count as retries and the new one as handled, all within one sendAlert()
    // call.
    QCOMPARE(m_rec.signalEvents(),
             (QStringList{QStringLiteral("retry %1 1").arg(a), QStringLiteral("retry %1 1").arg(a),
                          QStringLiteral("handled %1 1").arg(a)}));
    QVERIFY(filesIn(m_folder).isEmpty());
}

// A new failure report takes in the recipient's waiting one: the new device lines come first, then
// the old lines of devices the new report doesn't name. The old file goes, so there is still one
// per recipient.
void TestOutbox::mergeFailureReports()
{
    m_server.otherwise = Answer::Down;
    const QDateTime firstMade = m_clock.now;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM"), line(2, "9:00 PM")}), account, {a, b});
    m_clock.advance(60);
    // Lists device 3 and device 1 again, so the merged lines are 3 (9:01), 1 (9:01) and 2 (9:00);
    // the 9:00 line of device 1 is dropped.
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(3, "9:01 PM"), line(1, "9:01 PM")}), account, {a, b});
    QCOMPARE(m_outbox->waitingMessages(), 2);
    QCOMPARE(filesIn(m_folder).size(), 2);
    m_clock.advance(60);
    m_rec.clear();
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:02 PM")}), account, {a, b});
    // The merged message is a new message: its first failed attempt gives the error boxes again.
    QCOMPARE(m_rec.errorNumbers().count(1007), 2);
    QCOMPARE(m_outbox->waitingMessages(), 2);
    QCOMPARE(filesIn(m_folder).size(), 2);

    const QList<OutboxMessage> waiting = m_outbox->waiting();
    const QString since = firstMade.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    for (const OutboxMessage &m : waiting) {
        // The count carries over: the second report replaced one, and the third replaces that one
        // and what it had replaced, which makes 2. The start time likewise stays that of the first
        // report.
        QCOMPARE(m.replaces, 2);
        QCOMPARE(m.replacesSince, firstMade.toUTC());
        QCOMPARE(m.reportDeviceLines(),
                 (QStringList{line(1, "9:02 PM"), line(3, "9:01 PM"), line(2, "9:00 PM")}));
        // The closing note appears once, with the total. The note of the earlier merge is not
        // carried along, and reportDeviceLines() above leaves it out as well.
        QCOMPARE(m.body,
                 report({line(1, "9:02 PM"), line(3, "9:01 PM"), line(2, "9:00 PM"),
                         QStringLiteral("This report replaces 2 earlier reports that could not be sent "
                                        "since %1.")
                             .arg(since)}));
    }
    // One message per recipient goes out when the server is back, with the merged message's
    // own Date and Message-ID.
    m_server.otherwise = Answer::Accept;
    // Enough because the merged message starts the schedule anew: after its first failed attempt
    // it rests 30 s, not the longer rest its predecessors had reached.
    m_clock.advance(30);
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_server.delivered.size(), 2);
    QCOMPARE(m_server.delivered.at(0).recipient, a);
    QCOMPARE(m_server.delivered.at(1).recipient, b);
    QCOMPARE(m_server.delivered.at(0).messageId, waiting.at(0).messageId);
    // The first attempt carried the first report's Message-ID. The merged report has different
    // content, so it goes out under an ID of its own.
    QVERIFY(m_server.delivered.at(0).messageId != m_server.attempts.first().messageId);
    QVERIFY(filesIn(m_folder).isEmpty());

    // A waiting report that goes out merged into a new one that makes it at once is still told
    // on standard error, with how late the oldest report is.
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(4, "9:05 PM")}), account, {a});
    m_server.otherwise = Answer::Accept;
    m_clock.advance(10);
    m_rec.clear();
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(4, "9:06 PM")}), account, {a});
    // The new report itself was delivered at its first attempt, which would normally leave no
    // line; the line is there because of the older report inside it.
    QCOMPARE(m_rec.logLines.size(), 1);
    QVERIFY2(m_rec.logLines.first().contains(QStringLiteral("1 waiting report(s) merged into it")),
             qPrintable(m_rec.logLines.first()));
    QVERIFY2(m_rec.logLines.first().contains(QStringLiteral("10 s late")),
             qPrintable(m_rec.logLines.first()));
}

// Merging looks back no further than the last all-clear. Joining reports across it would lose the
// fact that things were well in between.
void TestOutbox::mergeStopsAtAllClear()
{
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a});
    m_clock.advance(60);
    m_outbox->sendAlert(m_server.transport(), MessageKind::AllClear, subject, QStringLiteral("clear\r\n"),
                        account, {a});
    m_clock.advance(60);
    // Taken before the second report is made. The merge below reaches back to this moment, not to
    // the first report two minutes earlier.
    const QDateTime secondMade = m_clock.now;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(2, "9:02 PM")}), account, {a});
    QCOMPARE(m_outbox->waitingMessages(), 3); // the report before the all-clear stays apart
    m_clock.advance(60);
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(2, "9:03 PM")}), account, {a});
    const QList<OutboxMessage> waiting = m_outbox->waiting();
    QCOMPARE(waiting.size(), 3);
    // The body is the plain first report, without a replacement note, so the later merge left it
    // untouched.
    QCOMPARE(waiting.at(0).body, report({line(1, "9:00 PM")}));
    QCOMPARE(waiting.at(1).kind, MessageKind::AllClear);
    QCOMPARE(waiting.at(2).replaces, 1);
    QCOMPARE(waiting.at(2).replacesSince, secondMade.toUTC());
    QCOMPARE(waiting.at(2).reportDeviceLines(), QStringList{line(2, "9:03 PM")});

    // A new all-clear is never merged and joins the end.
    m_outbox->sendAlert(m_server.transport(), MessageKind::AllClear, subject, QStringLiteral("clear 2\r\n"),
                        account, {a});
    QCOMPARE(m_outbox->waiting().size(), 4);

    m_server.otherwise = Answer::Accept;
    // Longer than the longest rest and well within the 24 hours, so all four messages are due, and
    // one call sends them in order.
    m_clock.advance(3600);
    m_outbox->retryWaiting(m_server.transport());
    QStringList order;
    for (const OutboxMessage &m : std::as_const(m_server.delivered))
        order << (m.kind == MessageKind::AllClear ? QStringLiteral("clear") : QStringLiteral("report"));
    QCOMPARE(order, (QStringList{QStringLiteral("report"), QStringLiteral("clear"), QStringLiteral("report"),
                                 QStringLiteral("clear")}));
}

// Opening reads back the good message, moves what it can't use to the "damaged" subfolder and
// deletes the rest of a cut-short write.
void TestOutbox::damagedAndForeignFilesSetAside()
{
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a});
    const QString good = filesIn(m_folder).first();
    QFile goodFile(QDir(m_folder).filePath(good));
    QVERIFY(goodFile.open(QIODevice::ReadOnly));
    // The good message serves as a template, so that each bad file below differs from a valid one
    // in a chosen way.
    QJsonObject object = QJsonDocument::fromJson(goodFile.readAll()).object();
    goodFile.close();

    // A failed QVERIFY in here leaves the lambda, not the test; the failure is recorded, but the
    // test function runs on.
    auto put = [this](const QString &name, const QByteArray &data) {
        QFile f(QDir(m_folder).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    // The first three follow the naming of message files and are turned down for their content,
    // the last for not being a message at all. They are in name order, which the comparison with
    // the sorted folder listing below relies on.
    const QStringList bad{QStringLiteral("msg-000000000090-00000001.json"),
                          QStringLiteral("msg-000000000091-00000002.json"),
                          QStringLiteral("msg-000000000092-00000003.json"), QStringLiteral("notes.txt")};
    put(bad.at(0), QByteArray("{\"format\": \"telvar-outbox-mes"));
    // Complete, but with a version number this outbox doesn't read. It must not be sent on the
    // guess that the fields still mean the same.
    object.insert(QStringLiteral("version"), 2);
    object.insert(QStringLiteral("recipient"), QStringLiteral("newer@example.test"));
    put(bad.at(1), QJsonDocument(object).toJson());
    // The object still has the change from the case above, so the version goes back to 1; the
    // missing messageId is then the one thing wrong with it.
    object.insert(QStringLiteral("version"), 1);
    object.insert(QStringLiteral("recipient"), QStringLiteral("nobody@example.test"));
    object.remove(QStringLiteral("messageId"));
    put(bad.at(2), QJsonDocument(object).toJson());
    put(bad.at(3), "recipient b@example.test\n");
    put(good + QStringLiteral(".Ab12Cd"), "{\"format\":"); // a write a kill cut short

    m_rec.clear();
    reopen();
    QCOMPARE(m_outbox->waitingMessages(), 1);
    // The lines about the files come before the count, and the count leaves out what was set
    // aside.
    QCOMPARE(m_rec.events.first(), QStringLiteral("log"));
    QCOMPARE(m_rec.events.last(), QStringLiteral("waiting 1"));
    QCOMPARE(filesIn(m_folder), QStringList{good});
    const QStringList aside = filesIn(QDir(m_folder).filePath(QStringLiteral("damaged")));
    QCOMPARE(aside, (QStringList{bad.at(0), bad.at(1), bad.at(2), bad.at(3)}));
    // A line each on standard error naming the file; the unfinished write is just removed.
    for (const QString &name : bad) {
        bool named = false;
        for (const QString &l : std::as_const(m_rec.logLines))
            named = named || (l.contains(name) && l.contains(QStringLiteral("moved to")));
        QVERIFY2(named, qPrintable(name));
    }
    QVERIFY(m_rec.errors.isEmpty());

    // Never sent, never read again.
    m_server.otherwise = Answer::Accept;
    m_clock.advance(60);
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_server.delivered.size(), 1);
    QCOMPARE(m_server.delivered.first().recipient, a);
    m_rec.clear();
    reopen();
    QCOMPARE(m_outbox->waitingMessages(), 0);
    // The second start finds nothing to say, because the files in the "damaged" subfolder are not
    // looked at again.
    QVERIFY(m_rec.logLines.isEmpty());
}

// Calls OutboxFolder directly, without an Outbox, to check the permissions that a single write
// gives its file.
void TestOutbox::messageInFolderOthersMayReadIsPrivate()
{
    // A folder the administrator made and left open to others: the messages in it stay the agent's.
    QVERIFY(QDir().mkpath(m_folder));
    // Owner may do everything, others may list and enter. The file's own permissions are then all
    // that keeps others from reading it.
    QVERIFY(QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther));
    OutboxMessage message;
    message.sequence = 1;
    message.recipient = a;
    message.subject = subject;
    message.body = QStringLiteral("site report");
    const QString name = notify::OutboxFolder::newFileName(1);
    QString error;
    QVERIFY2(notify::OutboxFolder(m_folder).write(name, message, &error), qPrintable(error));
    const QString path = QDir(m_folder).filePath(name);
    QVERIFY2(owneronly::problem(path, false).isEmpty(), qPrintable(owneronly::problem(path, false)));
    // The folder itself is the administrator's choice.
    QVERIFY(QFileInfo(m_folder).permissions() & QFileDevice::ReadOther);
}

// Without a place to write, the outbox falls back to plain sending: each message is tried once and
// none waits. The user hears about the folder once, not with each alert.
void TestOutbox::unwritableFolder()
{
    // A file where the folder should be: no one can make the folder, root included.
    QFile blocker(m_folder);
    // Creates the "data" level alone; the next line puts a plain file where "outbox" would go.
    QVERIFY(QDir().mkpath(QFileInfo(m_folder).absolutePath()));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    reopen();
    m_rec.clear();

    m_server.otherwise = Answer::Down;
    for (int cycle = 0; cycle < 3; ++cycle) {
        m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                            report({line(1, "9:00 PM")}), account, {a, b});
        m_clock.advance(60);
        m_outbox->retryWaiting(m_server.transport());
    }
    // One error for the folder, and each message as without the outbox: tried once, gone.
    QCOMPARE(m_rec.errorNumbers().count(ms::OutboxUnwritable), 1);
    QCOMPARE(m_rec.errorNumbers().count(1007), 6);
    // The error about the folder comes first because writing the message is tried before sending
    // it.
    QCOMPARE(m_rec.errorNumbers().first(), ms::OutboxUnwritable);
    QVERIFY(m_rec.errors.first().second.contains(m_folder));
    // Three alerts to two recipients make 6 attempts. The calls to retryWaiting() in between add
    // none, as nothing waits.
    QCOMPARE(m_server.attempts.size(), 6);
    QCOMPARE(m_outbox->waitingMessages(), 0);
    QCOMPARE(m_rec.signalEvents().count(QStringLiteral("handled %1 0").arg(a)), 3);
    QCOMPARE(m_rec.signalEvents().count(QStringLiteral("queued %1").arg(a)), 0);

    // The file is still in the way, and a reachable server gets the alert all the same.
    m_server.otherwise = Answer::Accept;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a});
    QCOMPARE(m_server.delivered.size(), 1);
    QCOMPARE(m_rec.signalEvents().last(), QStringLiteral("handled %1 1").arg(a));
}

// Waiting messages carry their own recipient, so they don't depend on the list that comes with a
// later alert.
void TestOutbox::removedRecipientStillServed()
{
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a, b});
    // b is no longer listed for the next alert; its waiting message was addressed when it was.
    m_clock.advance(10);
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:01 PM")}), account, {a});
    m_server.otherwise = Answer::Accept;
    m_clock.advance(60);
    m_outbox->retryWaiting(m_server.transport());
    QStringList to;
    for (const OutboxMessage &m : std::as_const(m_server.delivered))
        to << m.recipient;
    // Sorted because the order between recipients isn't the point here. There are two deliveries,
    // not three, since the two reports to a were merged.
    to.sort();
    QCOMPARE(to, (QStringList{a, b}));
}

void TestOutbox::writeAheadAndRestart()
{
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a, b});
    // Both files were on disk before the first attempt, each untried.
    QCOMPARE(m_server.filesAtAttempt.first().size(), 2);
    const QList<OutboxMessage> before = m_outbox->waiting();

    m_rec.clear();
    reopen();
    // Compares whole messages, so each field that the comparison covers has to survive the way to
    // the file and back.
    QCOMPARE(m_outbox->waiting(), before);
    QCOMPARE(m_rec.signalEvents(), QStringList{});
    QCOMPARE(m_rec.events.last(), QStringLiteral("waiting 2"));

    // New messages after the restart still come after the old ones.
    m_clock.advance(10);
    m_outbox->sendAlert(m_server.transport(), MessageKind::AllClear, subject, QStringLiteral("clear\r\n"),
                        account, {a});
    // The numbering goes on above what was read from the folder. Starting again at the beginning
    // would sort new messages before old ones.
    QVERIFY(m_outbox->waiting().last().sequence > before.last().sequence);
    m_server.otherwise = Answer::Accept;
    m_clock.advance(60);
    m_outbox->retryWaiting(m_server.transport());
    // The queue is worked through by recipient: both messages to a go first, then the one to b,
    // although the all-clear to a was made last. Order is kept within one recipient, not across
    // them.
    QCOMPARE(m_server.delivered.size(), 3);
    QCOMPARE(m_server.delivered.at(0).messageId, before.at(0).messageId);
    QCOMPARE(m_server.delivered.at(1).kind, MessageKind::AllClear);
    QCOMPARE(m_server.delivered.at(2).messageId, before.at(1).messageId);
}

// The server had already accepted the message when sign off failed. The error is shown, but the
// message counts as sent, since another attempt would deliver it twice.
void TestOutbox::signOffFailureCountsAsDelivered()
{
    m_server.otherwise = Answer::SignOffFails;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a});
    QCOMPARE(m_rec.signalEvents(),
             (QStringList{QStringLiteral("error 1028"), QStringLiteral("handled %1 1").arg(a)}));
    QCOMPARE(m_outbox->waitingMessages(), 0);
    QVERIFY(filesIn(m_folder).isEmpty());
    m_clock.advance(3600);
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_server.attempts.size(), 1);
}

void TestOutbox::logLinesKeepBodyOutAndMaskRecipients()
{
    // A control character in the address, which must show up as "?" in the log lines. The hex
    // escape ends at the "@", as that is not a hex digit.
    const QString odd = QStringLiteral("odd\x01@example.test");
    const QString secretLine = QStringLiteral("ER- body-marker-7731, IP: 127.0.0.1 (X/1), Time : 0 ms");
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject, report({secretLine}),
                        account, {odd});
    // Two failed retries give two lines, and the delivery after the next rest of 120 s gives the
    // third.
    for (const qint64 rest : {30, 60}) {
        m_clock.advance(rest);
        m_outbox->retryWaiting(m_server.transport());
    }
    m_server.otherwise = Answer::Accept;
    m_clock.advance(120);
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_rec.logLines.size(), 3);
    for (const QString &l : std::as_const(m_rec.logLines)) {
        QVERIFY2(!l.contains(QStringLiteral("body-marker")), qPrintable(l));
        QVERIFY2(l.contains(QStringLiteral("odd?@example.test")), qPrintable(l));
        // No character below 0x20 means no line breaks either, so one event can't pass for several
        // lines in the log.
        for (const QChar c : l)
            QVERIFY(c.unicode() >= 0x20);
    }
}

// With zero hours a failed alert is reported as handled with 0 and nothing follows, neither
// "queued" nor a file. Even the folder isn't made.
void TestOutbox::offKeepsNothing()
{
    reopen(0);
    QVERIFY(!m_outbox->isOn());
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a});
    QCOMPARE(m_rec.signalEvents().last(), QStringLiteral("handled %1 0").arg(a));
    QCOMPARE(m_outbox->waitingMessages(), 0);
    QVERIFY(!QFileInfo::exists(m_folder));
}

// The same address twice in one alert means two messages, and they are not merged with each other,
// though both are failure reports to the same recipient.
void TestOutbox::recipientListedTwice()
{
    m_server.otherwise = Answer::Down;
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(1, "9:00 PM")}), account, {a});
    m_rec.clear();
    m_outbox->sendAlert(m_server.transport(), MessageKind::FailureReport, subject,
                        report({line(2, "9:01 PM")}), account, {a, a});
    // Each entry is handled once and waits; the waiting report merged into the first entry only.
    QCOMPARE(m_rec.signalEvents().filter(QStringLiteral("handled")),
             (QStringList{QStringLiteral("handled %1 0").arg(a), QStringLiteral("handled %1 0").arg(a)}));
    const QList<OutboxMessage> waiting = m_outbox->waiting();
    QCOMPARE(waiting.size(), 2);
    // The first entry took over the waiting report, so its lines hold both devices. With the old
    // message used up, the second entry finds nothing to replace; otherwise the old line would be
    // mailed twice.
    QCOMPARE(waiting.at(0).replaces, 1);
    QCOMPARE(waiting.at(0).reportDeviceLines(), (QStringList{line(2, "9:01 PM"), line(1, "9:00 PM")}));
    QCOMPARE(waiting.at(1).replaces, 0);
    QCOMPARE(waiting.at(1).reportDeviceLines(), QStringList{line(2, "9:01 PM")});

    // Back up: both go, in order.
    m_server.otherwise = Answer::Accept;
    m_clock.advance(30);
    m_outbox->retryWaiting(m_server.transport());
    QCOMPARE(m_server.delivered.size(), 2);
    QCOMPARE(m_server.delivered.at(0).messageId, waiting.at(0).messageId);
    QCOMPARE(m_server.delivered.at(1).messageId, waiting.at(1).messageId);
    QVERIFY(filesIn(m_folder).isEmpty());
}

// Runs the tests with a core application, so no display is needed. The .moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"
