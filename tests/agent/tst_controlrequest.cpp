// The alert control socket's requests: what parse() accepts and refuses, the client's line read
// back, and what a request does to the device states.

#include "agent/alertcommands.h"
#include "agent/controlrequest.h"
#include "agent/controlserver.h"
#include "inventory/devicetable.h"
#include "monitor/devicestates.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using agent::ControlRequest;
using Verb = ControlRequest::Verb;

// Another account to refuse: on Linux root switches to nobody with setpriv; Windows (and wine) has
// no second account at hand for a test.
#ifdef Q_OS_WIN
namespace {
// False here sends socketRefusesOtherAccounts() into QSKIP after the part with the agent's own
// account has passed.
bool canRunAsAnotherAccount()
{
    return false;
}
} // namespace
#else
#include <unistd.h>
namespace {
// The effective user id decides, because setpriv needs root's rights to change to another user and
// group.
bool canRunAsAnotherAccount()
{
    return geteuid() == 0;
}
} // namespace
#endif

// parse() runs once for each row that parse_data() adds. apply() and socketRefusesOtherAccounts()
// build their own states or server, so no test leans on what another left behind.
class tst_ControlRequest : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void roundTrip();
    void apply();
    void socketRefusesOtherAccounts();
};

// Server and client share one thread and one event loop here, so each wait for an answer has to
// spin that loop. A blocking wait would keep the server from reading the request at all.
void tst_ControlRequest::socketRefusesOtherAccounts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    int handled = 0;
    QString seenWho;
    // The handler stands in for the device states: it counts the requests that get through and
    // keeps the name passed with them. Its one line "listed" must come back ahead of the closing
    // "ok".
    agent::ControlServer server([&](const ControlRequest &, const QString &who) {
        ++handled;
        seenWho = who;
        return agent::AlertCommandResult{true, {QStringLiteral("listed")}, {}};
    });
    const QString path = dir.filePath(QStringLiteral("control.sock"));
    QString error;
    QVERIFY2(server.listen({path, false}, &error), qPrintable(error));
    // Masking keeps the four read and write bits of group and others, and the result must be
    // empty. The owner's bits are left out of the comparison.
    QCOMPARE(QFile::permissions(path) &
                 (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
             QFile::Permissions());

    // The agent's own account is served.
    QLocalSocket own;
    own.connectToServer(path);
    QVERIFY(own.waitForConnected(5000));
    // The server answers from this thread's event loop.
    QByteArray answer;
    // An answer may arrive in several pieces, so each piece is appended. What is still buffered
    // when the server hangs up is fetched after the wait.
    connect(&own, &QLocalSocket::readyRead, this, [&] { answer += own.readAll(); });
    // The spy has to exist before the request is written, or a quick hang-up could pass unseen.
    // The server closing the connection marks the end of the answer.
    QSignalSpy gone(&own, &QLocalSocket::disconnected);
    own.write("list-muted\n");
    QVERIFY(gone.wait(5000));
    answer += own.readAll();
    QCOMPARE(answer, QByteArray("listed\nok\n"));
    QCOMPARE(handled, 1);
    QVERIFY(!seenWho.isEmpty());

    // Another account is refused by its credentials, even where the file's mode lets it in.
    if (!canRunAsAnotherAccount())
        QSKIP("switching to the account nobody needs root on Linux");
    // QTemporaryDir makes its folder for the owner alone. Without read and search rights for
    // others, nobody's connect would fail at the folder and never reach the server's check of the
    // account.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                          QFile::ExeGroup);
    // In Qt's flags each hex digit is one read, write and execute set, so this opens the socket to
    // everyone. A refusal after that can't come from the file's mode.
    QVERIFY(QFile::setPermissions(path, QFile::Permissions(0x7777)));
    QProcess other;
    // The connect stands outside the try, so a failure there ends the script with an error code. A
    // failed send is let pass, since the server may hang up before reading; the script then still
    // reads up to the end of the stream and prints what came.
    other.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                 QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                 QStringLiteral("import socket,sys\n"
                                "s=socket.socket(socket.AF_UNIX)\n"
                                "s.connect(sys.argv[1])\n"
                                "try:\n"
                                "    s.sendall(b'unmute\\t127.0.0.1\\n')\n"
                                "except OSError:\n"
                                "    pass\n"
                                "d=b''\n"
                                "while True:\n"
                                "    c=s.recv(100)\n"
                                "    if not c: break\n"
                                "    d+=c\n"
                                "sys.stdout.buffer.write(d)\n"),
                 path});
    // Waiting with a spy keeps this thread's event loop turning, which the server needs to answer
    // the script. QProcess::waitForFinished() would block both until the timeout.
    QSignalSpy done(&other, &QProcess::finished);
    QVERIFY(done.wait(15000));
    QVERIFY2(other.exitCode() == 0, other.readAllStandardError().constData());
    QCOMPARE(other.readAllStandardOutput(), QByteArray("error\tnot permitted\n"));
    // Still 1 from the first client: the refused unmute never reached the handler.
    QCOMPARE(handled, 1);
}

// The rows with true give every field parse() must return; those with false need just the line.
// Fields are separated by tabs, and a machine number follows the address after a slash.
void tst_ControlRequest::parse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("verb");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("machNo");     // -99999: none
    QTest::addColumn<qint64>("seconds"); // -1: until up
    QTest::addColumn<QString>("comment");
    // Lies below the lowest signed 16-bit number, -32768, so it can't be mistaken for a real
    // machine number. parse() repeats the value as a literal, so the two must change together.
    const int none = -99999;
    QTest::newRow("list") << "list-muted" << true << int(Verb::ListMuted) << "" << none << qint64(-1) << "";
    // Durations come back in seconds: 90 minutes are 90 * 60 = 5400, and the two days in the next
    // row are 2 * 86400 = 172800.
    QTest::newRow("mute 90m") << "mute\t10.0.0.1/3\t90m" << true << int(Verb::Mute) << "10.0.0.1" << 3
                              << qint64(5400) << "";
    QTest::newRow("mute 2d, comment") << "mute\trec-7.site.test\t2d\tnew cable" << true << int(Verb::Mute)
                                      << "rec-7.site.test" << none << qint64(172800) << "new cable";
    // An IPv6 address brings its own colons, so the slash alone sets off the machine number, which
    // may be negative.
    QTest::newRow("mute until up") << "mute\t::1/-2\tuntil-up" << true << int(Verb::Mute) << "::1" << -2
                                   << qint64(-1) << "";
    QTest::newRow("unmute") << "unmute\t10.0.0.1" << true << int(Verb::Unmute) << "10.0.0.1" << none
                            << qint64(-1) << "";
    // Quotes, semicolons and dashes have no meaning in a comment; the text must come back
    // unchanged.
    QTest::newRow("ack, non-ASCII comment")
        << "ack\t10.0.0.1/1\tTor Süd, O'Brien; x') --" << true << int(Verb::Acknowledge) << "10.0.0.1" << 1
        << qint64(-1) << "Tor Süd, O'Brien; x') --";
    // Fills the columns after "ok" with placeholders that parse() never compares, because it
    // returns once the refusal is confirmed.
    const auto refused = [&](const char *name, const QString &line) {
        QTest::newRow(name) << line << false << 0 << "" << none << qint64(-1) << "";
    };
    refused("unknown verb", QStringLiteral("shutdown"));
    refused("empty", QString());
    refused("verb in capitals", QStringLiteral("MUTE\t10.0.0.1\t4h"));
    refused("list with argument", QStringLiteral("list-muted\tx"));
    refused("mute without duration", QStringLiteral("mute\t10.0.0.1"));
    refused("duration unit", QStringLiteral("mute\t10.0.0.1\t4w"));
    refused("duration too long", QStringLiteral("mute\t10.0.0.1\t367d"));
    refused("duration zero", QStringLiteral("mute\t10.0.0.1\t0h"));
    refused("duration negative", QStringLiteral("mute\t10.0.0.1\t-4h"));
    refused("address with quote", QStringLiteral("unmute\t10.0.0.1'"));
    refused("address with blank", QStringLiteral("unmute\t10.0.0.1 x"));
    refused("address empty", QStringLiteral("unmute\t/3"));
    refused("address too long", QStringLiteral("unmute\t") + QString(254, u'a'));
    // The highest signed 16-bit number is 32767, so this is the first one too many.
    refused("machine number beyond 16 bits", QStringLiteral("unmute\t10.0.0.1/32768"));
    refused("machine number not a number", QStringLiteral("unmute\t10.0.0.1/x"));
    refused("two slashes", QStringLiteral("unmute\t10.0.0.1/1/2"));
    refused("comment with a control", QStringLiteral("ack\t10.0.0.1\tbell\a"));
    refused("comment too long", QStringLiteral("ack\t10.0.0.1\t") + QString(201, u'x'));
    // A tab can't be part of a comment: it starts a fourth field, which ack doesn't take.
    refused("extra field", QStringLiteral("ack\t10.0.0.1\tc\td"));
    refused("line too long", QStringLiteral("list-muted") + QString(1100, u' '));
}

void tst_ControlRequest::parse()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(int, verb);
    QFETCH(QString, address);
    QFETCH(int, machNo);
    QFETCH(qint64, seconds);
    QFETCH(QString, comment);
    const ControlRequest::Parsed parsed = ControlRequest::parse(line);
    QCOMPARE(parsed.request.has_value(), ok);
    if (!ok) {
        // A refusal has to carry a text that says why.
        QVERIFY(!parsed.error.isEmpty());
        return;
    }
    QCOMPARE(int(parsed.request->verb), verb);
    QCOMPARE(parsed.request->address, address);
    // Whether a number is present is checked apart from its value, so a missing one can't pass as
    // some number.
    QCOMPARE(parsed.request->machNo.has_value(), machNo != -99999);
    if (parsed.request->machNo)
        QCOMPARE(int(*parsed.request->machNo), machNo);
    QCOMPARE(parsed.request->seconds.value_or(-1), seconds);
    QCOMPARE(parsed.request->comment, comment);
}

// Guards the writer and the reader of a line against drifting apart. Comparing the two lines
// covers the fields as toLine() writes them, and the seconds are compared once more as a value.
void tst_ControlRequest::roundTrip()
{
    ControlRequest request;
    request.verb = Verb::Mute;
    request.address = QStringLiteral("10.0.0.9");
    request.machNo = 7;
    request.seconds = 4 * 3600;
    request.comment = QStringLiteral("swap");
    const ControlRequest::Parsed parsed = ControlRequest::parse(request.toLine());
    QVERIFY(parsed.request);
    QCOMPARE(parsed.request->toLine(), request.toLine());
    QCOMPARE(parsed.request->seconds, request.seconds);
}

void tst_ControlRequest::apply()
{
    monitor::DeviceStates states;
    inventory::DeviceTable table;
    table.Devices = {{QStringLiteral("10.0.0.1"), QStringLiteral("A"), 1, {}},
                     {QStringLiteral("10.0.0.1"), QStringLiteral("B"), 2, {}},
                     {QStringLiteral("10.0.0.2"), QStringLiteral("C"), 3, {}}};
    states.setTable(table);
    const QDateTime now(QDate(2026, 12, 17), QTime(9, 0));
    using Outcome = probe::DeviceSweep::Outcome;
    // A and C answer and B is silent, which decides below who may be acknowledged.
    states.applySweep(
        {Outcome{QStringLiteral("10.0.0.1"), QStringLiteral("A"), 1, true, 1, now, QStringLiteral("OK- a")},
         Outcome{QStringLiteral("10.0.0.1"), QStringLiteral("B"), 2, false, 0, now, QStringLiteral("ER- b")},
         Outcome{QStringLiteral("10.0.0.2"), QStringLiteral("C"), 3, true, 1, now, QStringLiteral("OK- c")}},
        now, now);
    // Takes a line the whole way from text to changed states, with "ops" as the one who asks and a
    // fixed time. A line that parse() refuses never touches the states.
    const auto run = [&](const QString &line) {
        const ControlRequest::Parsed parsed = ControlRequest::parse(line);
        return parsed.request ? agent::applyAlertCommand(states, *parsed.request, QStringLiteral("ops"), now)
                              : agent::AlertCommandResult{};
    };
    // Without a machine number, every device at the address.
    QVERIFY(run(QStringLiteral("mute\t10.0.0.1\t90m\tswap")).ok);
    // Both pointers are read again after later commands, so the commands must change the states in
    // place. A new setTable() in between would call for a fresh find().
    const monitor::DeviceState *a = states.find({QStringLiteral("10.0.0.1"), 1});
    const monitor::DeviceState *b = states.find({QStringLiteral("10.0.0.1"), 2});
    QVERIFY(a->mute && b->mute);
    // 90 minutes from 09:00 end at 10:30, counted from the time handed in and not from the system
    // clock.
    QCOMPARE(a->mute->until, now.addSecs(5400));
    QCOMPARE(a->mute->by, QStringLiteral("ops"));
    QCOMPARE(a->mute->comment, QStringLiteral("swap"));
    QVERIFY(!states.find({QStringLiteral("10.0.0.2"), 3})->mute);
    QCOMPARE(run(QStringLiteral("list-muted")).lines.size(), 2);
    QVERIFY(run(QStringLiteral("unmute\t10.0.0.1/1")).ok);
    QVERIFY(!a->mute && b->mute);
    // Not in the table; acknowledging a device that answers.
    QVERIFY(!run(QStringLiteral("mute\t10.0.0.3\t1h")).ok);
    // C answers, so there is no silence to acknowledge; the same holds for A when it is named by
    // its machine number.
    QVERIFY(!run(QStringLiteral("ack\t10.0.0.2")).ok);
    QVERIFY(!run(QStringLiteral("ack\t10.0.0.1/1")).ok);
    // At an address with a silent and an answering device, the silent one is acknowledged.
    const agent::AlertCommandResult acked = run(QStringLiteral("ack\t10.0.0.1\ton site"));
    QVERIFY(acked.ok);
    QCOMPARE(acked.lines.size(), 1);
    QVERIFY(b->acknowledgement && !a->acknowledgement);
    QCOMPARE(b->acknowledgement->comment, QStringLiteral("on site"));
}

// Without a GUI application the test needs no display, yet it still has the event loop that the
// socket and process waits depend on.
QTEST_GUILESS_MAIN(tst_ControlRequest)
#include "tst_controlrequest.moc"
