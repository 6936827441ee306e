// Kill -9 and restart: an agent (outbox-test-agent) sends alerts with the outbox on and is
// killed with SIGKILL at chosen points; a second agent on the same folder must deliver every
// waiting message, none twice, except the one the server already had when the first agent died
// (it goes again with the same Message-ID, so the recipient can tell it is the same message).

#include "smtptestserver.h"

#include "notify/outboxmessage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString a = QStringLiteral("a@example.test");
const QString b = QStringLiteral("b@example.test");
const QString c = QStringLiteral("c@example.test");
// The in-flight test needs the first agent to stall on this recipient, yet the second agent must
// get the message through on the same server.
const QString hold = QStringLiteral("hold@example.test");

// A running agent and the lines it has said so far.
class Agent
{
public:
    // Only stdout is parsed for lines; stderr goes straight to the test's own output. The
    // constructor doesn't wait for the start, so a program that can't run shows up as a failing
    // waitFor or finish.
    explicit Agent(const QStringList &args)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("OUTBOX_TEST_AGENT"), args);
    }
    // A failed QVERIFY leaves the test function early, so an agent may still be running here; it
    // must not go on working in the folder.
    ~Agent()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits until a line starting with `prefix` came; false after `timeoutMs`.
    bool waitFor(const QString &prefix, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // Reading stops at the first match, so that line is the last in m_lines and later ones
            // stay buffered for the next call. Only lines ended by a newline count.
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_lines << line;
                if (line.startsWith(prefix))
                    return true;
            }
            const qint64 left = timeoutMs - clock.elapsed();
            // The time check comes after the read loop, so a timeout of 0 still takes in
            // everything already buffered.
            if (left <= 0 || (m_process.state() == QProcess::NotRunning && !m_process.canReadLine()))
                return false;
            m_process.waitForReadyRead(int(qMin<qint64>(left, 200)));
        }
    }
    // True only for a normal exit with code 0. After a time-out the agent is still running and is
    // left to the destructor.
    bool finish(int timeoutMs = 30000)
    {
        if (!m_process.waitForFinished(timeoutMs))
            return false;
        waitFor(QStringLiteral("\x01"), 0); // read what is left
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    // An agent that ended by itself fails one of these checks, so a pass means the kill really hit
    // a live process. A failed check returns from this helper only; the calling test runs on,
    // marked as failed.
    void killHard()
    {
        m_process.kill(); // SIGKILL
        QVERIFY(m_process.waitForFinished(5000));
        QCOMPARE(m_process.exitStatus(), QProcess::CrashExit);
        waitFor(QStringLiteral("\x01"), 0); // what it said before it died
    }
    QStringList lines() const { return m_lines; }
    // Sees only what waitFor, finish or killHard has read so far, so call one of them first.
    QStringList linesStarting(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : m_lines) {
            if (l.startsWith(prefix))
                out << l;
        }
        return out;
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

// Files that can't be opened or parsed are skipped, which lets a test poll while the agent is
// still writing. Two messages to one recipient would count as one.
QHash<QString, notify::OutboxMessage> waitingIn(const QString &folder)
{
    QHash<QString, notify::OutboxMessage> byRecipient;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("msg-*.json")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const notify::OutboxMessage::Parsed parsed = notify::OutboxMessage::fromFileData(file.readAll());
        if (parsed.ok)
            byRecipient.insert(parsed.message.recipient, parsed.message);
    }
    return byRecipient;
}

// Message-IDs the server received, by recipient, in arrival order.
QHash<QString, QStringList> receivedIds(const SmtpTestServer &server)
{
    // A message with several recipients is listed under each of them, and a message received twice
    // leaves two entries, which is how the tests detect a repeat.
    QHash<QString, QStringList> ids;
    for (const SmtpTestServer::Message &m : server.messages()) {
        for (const QVariant &r : m.meta.value(QStringLiteral("rcpt_tos")).toVariant().toList())
            ids[r.toString()] << m.meta.value(QStringLiteral("message_id")).toString();
    }
    return ids;
}

} // namespace

class TestOutboxRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void killedWhileMessagesWait();
    void killedWhileServerHoldsTheData();
    void killedBeforeAnyReply();

private:
    QStringList agentArgs(quint16 port, const QStringList &more) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

void TestOutboxRestart::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("OUTBOX_TEST_AGENT")).isExecutable(),
             "OUTBOX_TEST_AGENT must name the outbox-test-agent program");
}

// Runs before each test. Replacing m_dir deletes the previous test's folder; the outbox folder
// itself is only named here, not created.
void TestOutboxRestart::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("outbox"));
}

QStringList TestOutboxRestart::agentArgs(quint16 port, const QStringList &more) const
{
    return QStringList{QStringLiteral("--folder"), m_folder, QStringLiteral("--server"),
                       QStringLiteral("smtp://127.0.0.1:%1").arg(port)} +
           more;
}

void TestOutboxRestart::killedWhileMessagesWait()
{
    // With nobody listening, every first attempt fails and the messages stay on disk. The server
    // started later takes this same port, so the second agent finds it there.
    const quint16 port = SmtpTestServer::closedPort();
    QVERIFY(port != 0);
    {
        // The inner block destroys the first agent before the second one opens the folder.
        Agent first(agentArgs(
            port, {QStringLiteral("--alert"), QStringLiteral("failure"), QStringLiteral("--stay"), a, b, c}));
        QVERIFY(first.waitFor(QStringLiteral("IDLE")));
        QCOMPARE(first.linesStarting(QStringLiteral("QUEUED ")).size(), 3);
        first.killHard();
    }
    // Taken between the two agents: the second one empties the folder, and the Message-IDs are
    // needed for the comparison at the end.
    const QHash<QString, notify::OutboxMessage> waiting = waitingIn(m_folder);
    QCOMPARE(waiting.size(), 3);

    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain"), {}, {}, {}, port), qPrintable(server.errorText()));
    // A minute later by the agent's clock: the first retry is due.
    Agent second(
        agentArgs(port, {QStringLiteral("--retry"), QStringLiteral("--offset"), QStringLiteral("60")}));
    QVERIFY(second.waitFor(QStringLiteral("LOADED ")));
    // waitFor stops at the match, so the last line is the LOADED line itself.
    QCOMPARE(second.lines().last(), QStringLiteral("LOADED 3"));
    QVERIFY(second.finish());
    QCOMPARE(second.linesStarting(QStringLiteral("RETRY ")).size(), 3);
    QVERIFY(second.linesStarting(QStringLiteral("ERROR ")).isEmpty());

    const QHash<QString, QStringList> ids = receivedIds(server);
    QCOMPARE(ids.size(), 3);
    // Comparing with a list of one proves both that the stored Message-ID was used and that the
    // message arrived once.
    for (const QString &r : {a, b, c})
        QCOMPARE(ids.value(r), QStringList{waiting.value(r).messageId});
    QVERIFY(waitingIn(m_folder).isEmpty());
}

void TestOutboxRestart::killedWhileServerHoldsTheData()
{
    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain")), qPrintable(server.errorText()));
    {
        Agent first(
            agentArgs(server.port(), {QStringLiteral("--alert"), QStringLiteral("failure"), a, hold, c}));
        // The server has the message to `hold` but keeps its reply back: kill the agent now.
        QElapsedTimer clock;
        clock.start();
        // The agent is stuck waiting for the reply and can say nothing, so the server is asked
        // instead. qWait keeps the event loop running meanwhile.
        while (!receivedIds(server).contains(hold) && clock.elapsed() < 30000)
            QTest::qWait(20);
        QVERIFY(receivedIds(server).contains(hold));
        first.killHard();
        // Nothing has called waitFor here; killHard collected these lines, so this check must
        // follow it.
        QCOMPARE(first.linesStarting(QStringLiteral("HANDLED ")),
                 QStringList{QStringLiteral("HANDLED %1 1").arg(a)});
    }
    const QHash<QString, notify::OutboxMessage> waiting = waitingIn(m_folder);
    QCOMPARE(waiting.keys().size(), 2); // the one in flight and the one not yet tried
    QVERIFY(waiting.contains(hold) && waiting.contains(c));
    // The agent died before the attempt had an outcome, so the file still counts none.
    QCOMPARE(waiting.value(hold).attempts, 0);

    // Neither message has a failed attempt behind it, so both are due without the clock offset the
    // first test passes.
    Agent second(agentArgs(server.port(), {QStringLiteral("--retry")}));
    QVERIFY(second.finish());
    QCOMPARE(second.linesStarting(QStringLiteral("RETRY ")),
             (QStringList{QStringLiteral("RETRY %1 1").arg(hold), QStringLiteral("RETRY %1 1").arg(c)}));

    const QHash<QString, QStringList> ids = receivedIds(server);
    QCOMPARE(ids.value(a).size(), 1);
    QCOMPARE(ids.value(c), QStringList{waiting.value(c).messageId});
    // The one in flight went twice, as the same message.
    QCOMPARE(ids.value(hold), (QStringList{waiting.value(hold).messageId, waiting.value(hold).messageId}));
    QVERIFY(waitingIn(m_folder).isEmpty());
}

void TestOutboxRestart::killedBeforeAnyReply()
{
    SmtpTestServer silent;
    QVERIFY2(silent.start(QStringLiteral("silent")), qPrintable(silent.errorText()));
    {
        // The long connect limit outlasts the polling below; otherwise the attempt could time out
        // and give a HANDLED line.
        Agent first(agentArgs(silent.port(), {QStringLiteral("--connect-ms"), QStringLiteral("60000"),
                                              QStringLiteral("--alert"), QStringLiteral("clear"), a, b}));
        QVERIFY(first.waitFor(QStringLiteral("LOADED ")));
        // Both messages are on disk before the first attempt, which now waits for a greeting.
        QElapsedTimer clock;
        clock.start();
        while (waitingIn(m_folder).size() < 2 && clock.elapsed() < 30000)
            QTest::qWait(20);
        // Both files can be there before the connection is made; the pause gives the agent time to
        // reach the wait for the greeting.
        QTest::qWait(200);
        first.killHard();
        QVERIFY(first.linesStarting(QStringLiteral("HANDLED ")).isEmpty());
    }
    const QHash<QString, notify::OutboxMessage> waiting = waitingIn(m_folder);
    QCOMPARE(waiting.size(), 2);
    QCOMPARE(waiting.value(a).kind, notify::MessageKind::AllClear);

    // A new server on its own port: the address comes from the arguments of the second agent.
    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("plain")), qPrintable(server.errorText()));
    Agent second(agentArgs(server.port(), {QStringLiteral("--retry")}));
    QVERIFY(second.finish());
    const QHash<QString, QStringList> ids = receivedIds(server);
    QCOMPARE(ids.value(a), QStringList{waiting.value(a).messageId});
    QCOMPARE(ids.value(b), QStringList{waiting.value(b).messageId});
    QVERIFY(waitingIn(m_folder).isEmpty());
}

QTEST_GUILESS_MAIN(TestOutboxRestart)
#include "tst_outboxrestart.moc"
