/*
 * Runs the built agent as a child process and judges it only by what a caller sees: exit code,
 * standard output, standard error and, for sending, the datagram that arrives. Each _data() slot
 * fills a table, and Qt Test calls the slot of the same name once per row, which fetches the
 * columns and starts one agent. The runs share one temporary home directory, checked before the
 * first of them.
 */
#include "agentprocess.h"

#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

// The command line of the built agent, run without any display.
class tst_CommandLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cases_data();
    void cases();
    void sendArrives_data();
    void sendArrives();

private:
    // Passed to bareEnvironment() for each run and deleted with the test object. Whatever one run
    // leaves in it, the next run finds.
    QTemporaryDir m_home;
};

void tst_CommandLine::initTestCase()
{
    // A failure here makes Qt Test skip the test slots, so no agent starts without a usable home.
    QVERIFY(m_home.isValid());
}

void tst_CommandLine::cases_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outPattern"); // whole standard output
    QTest::addColumn<QString>("errPattern"); // whole standard error

    // The dot does not match a newline, so the message and its hint must stand on one line. Rows
    // that use this pattern leave the wording of the message open.
    const QString usage = QStringLiteral("^telvar-agent: .+ \\(see --help\\)\\n$");
    // (.|\n)* spans lines, which a plain dot would not. The options must therefore appear in the
    // help text in the order given here.
    QTest::newRow("help")
        << QStringList{QStringLiteral("--help")} << 0
        << "^Usage: telvar-agent \\[option\\]\\n(.|\\n)*--send P\\|H\\|E(.|\\n)*--headless(.|\\n)*"
           "--check(.|\\n)*-w RANGE(.|\\n)*-c RANGE(.|\\n)*Exit status(.|\\n)*$"
        << "^$";
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << "^telvar-agent \\d+\\.\\d+\\.\\d+\\n$"
                             << "^$";
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << 2 << "^$"
                                    << "^telvar-agent: Unknown option 'frobnicate'\\. \\(see --help\\)\\n$";
    QTest::newRow("positional") << QStringList{QStringLiteral("extra")} << 2 << "^$" << usage;
    QTest::newRow("send without command") << QStringList{QStringLiteral("--send")} << 2 << "^$" << usage;
    QTest::newRow("send bad payload")
        << QStringList{QStringLiteral("--send"), QStringLiteral("X")} << 2 << "^$"
        << "^telvar-agent: The command of '--send' must be P, H or E, not 'X'\\. .*\\n$";
    // Both letters are valid commands on their own, so this row fails only if the length is
    // checked too.
    QTest::newRow("send two bytes") << QStringList{QStringLiteral("--send"), QStringLiteral("EE")} << 2
                                    << "^$" << usage;
    QTest::newRow("send lower case") << QStringList{QStringLiteral("--send"), QStringLiteral("e")} << 2
                                     << "^$" << usage;
    QTest::newRow("to without send") << QStringList{QStringLiteral("--to"), QStringLiteral("127.0.0.1")} << 2
                                     << "^$" << usage;
    QTest::newRow("two modes") << QStringList{QStringLiteral("--check"), QStringLiteral("--headless")} << 2
                               << "^$" << usage;
    QTest::newRow("range without check")
        << QStringList{QStringLiteral("-w"), QStringLiteral("1")} << 2 << "^$" << usage;
    // 70000 is above 65535, the largest UDP port.
    QTest::newRow("bad port") << QStringList{QStringLiteral("--send"), QStringLiteral("E"),
                                             QStringLiteral("--port"), QStringLiteral("70000")}
                              << 2 << "^$" << usage;
    // Exit code 1, not 2: the arguments are well formed and the failure comes later. The top-level
    // domain .invalid is reserved, so the name cannot exist in public DNS.
    QTest::newRow("unresolvable host")
        << QStringList{QStringLiteral("--send"), QStringLiteral("E"), QStringLiteral("--to"),
                       QStringLiteral("no-such-host.invalid")}
        << 1 << "^$"
        << "^telvar-agent: cannot resolve 'no-such-host\\.invalid': .*\\n$";
    // With --check, a bad argument gives exit code 3 and a status line on standard output, as
    // monitoring plugins report UNKNOWN, instead of the usage error on standard error. In 5:1 the
    // start lies above the end.
    QTest::newRow("check bad warning range")
        << QStringList{QStringLiteral("--check"), QStringLiteral("-w"), QStringLiteral("5:1")} << 3
        << "^DEVICES UNKNOWN - Range format incorrect\\n$"
        << "^$";
    QTest::newRow("check bad critical range")
        << QStringList{QStringLiteral("--check"), QStringLiteral("-c"), QStringLiteral("x")} << 3
        << "^DEVICES UNKNOWN - Range format incorrect\\n$"
        << "^$";
    // Alert control: every request is checked before any agent is asked.
    const auto args = [](std::initializer_list<const char *> words) {
        QStringList list;
        for (const char *word : words)
            list << QString::fromUtf8(word);
        return list;
    };
    QTest::newRow("mute without duration") << args({"--mute", "127.0.0.1"}) << 2 << "^$" << usage;
    QTest::newRow("mute bad duration") << args({"--mute", "127.0.0.1", "4x"}) << 2 << "^$" << usage;
    QTest::newRow("mute zero minutes") << args({"--mute", "127.0.0.1", "0m"}) << 2 << "^$" << usage;
    // 367 days is more than even a leap year has.
    QTest::newRow("mute beyond a year") << args({"--mute", "127.0.0.1", "367d"}) << 2 << "^$" << usage;
    QTest::newRow("mute two durations") << args({"--mute", "127.0.0.1", "4h", "5h"}) << 2 << "^$" << usage;
    QTest::newRow("mute bad address") << args({"--mute", "10.0.0.1;rm", "4h"}) << 2 << "^$" << usage;
    // 40000 does not fit a signed 16-bit number, whose largest value is 32767.
    QTest::newRow("mute bad machine number")
        << args({"--mute", "10.0.0.1/40000", "4h"}) << 2 << "^$" << usage;
    // A request to the running agent is a single line with tabs between its fields, so a line
    // break inside the comment would cut it short.
    QTest::newRow("ack with control characters")
        << QStringList{QStringLiteral("--ack"), QStringLiteral("10.0.0.1"), QStringLiteral("--comment"),
                       QStringLiteral("one\ntwo")}
        << 2 << "^$" << usage;
    QTest::newRow("ack comment too long") << QStringList{QStringLiteral("--ack"), QStringLiteral("10.0.0.1"),
                                                         QStringLiteral("--comment"), QString(201, u'x')}
                                          << 2 << "^$" << usage;
    QTest::newRow("comment alone") << args({"--comment", "x"}) << 2 << "^$" << usage;
    QTest::newRow("comment with unmute")
        << args({"--unmute", "10.0.0.1", "--comment", "x"}) << 2 << "^$" << usage;
    QTest::newRow("mute and ack") << args({"--mute", "10.0.0.1", "4h", "--ack", "10.0.0.1"}) << 2 << "^$"
                                  << usage;
    QTest::newRow("list-muted with argument") << args({"--list-muted", "x"}) << 2 << "^$" << usage;
    // This request passes the argument checks and fails only when no agent answers, hence 1 and
    // not 2. The row needs an environment in which no agent can be reached.
    QTest::newRow("mute, no agent runs") << args({"--mute", "127.0.0.1/1", "90m"}) << 1 << "^$"
                                         << "^telvar-agent: no running agent answers .*\n$";
    QTest::newRow("list-muted, no agent runs") << args({"--list-muted"}) << 1 << "^$"
                                               << "^telvar-agent: no running agent answers .*\n$";
    // The build folder has no device database next to the agent.
    QTest::newRow("check without database")
        << QStringList{QStringLiteral("--check")} << 3
        << "^DEVICES UNKNOWN - database cannot be opened: error -?\\d+: .+\\n$"
        << "(.|\\n)*";
}

void tst_CommandLine::cases()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, outPattern);
    QFETCH(QString, errPattern);

    QProcessEnvironment env = bareEnvironment(m_home.path());
    // No keychain here: an empty credentials file stands for "no password".
    const AgentRun run = runAgent(QStringLiteral(AGENT_PATH), arguments, env);
    // The texts are compared before the exit code, so that a failing row prints what the agent
    // wrote and not just two differing numbers.
    QVERIFY2(QRegularExpression(outPattern).match(QString::fromUtf8(run.out)).hasMatch(),
             run.out.constData());
    QVERIFY2(QRegularExpression(errPattern).match(QString::fromUtf8(run.err)).hasMatch(),
             run.err.constData());
    QCOMPARE(run.exitCode, exitCode);
}

void tst_CommandLine::sendArrives_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("to");
    // An empty address makes sendArrives() leave out --to, which tests the agent's default
    // destination.
    QTest::newRow("P default address") << "P" << QString();
    QTest::newRow("H by address") << "H"
                                  << "127.0.0.1";
    QTest::newRow("E by name") << "E"
                               << "localhost";
}

void tst_CommandLine::sendArrives()
{
    QFETCH(QString, command);
    QFETCH(QString, to);

    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    QStringList arguments{QStringLiteral("--send"), command, QStringLiteral("--port"),
                          QString::number(receiver.localPort())};
    if (!to.isEmpty())
        arguments << QStringLiteral("--to") << to;
    const AgentRun run = runAgent(QStringLiteral(AGENT_PATH), arguments, bareEnvironment(m_home.path()));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QVERIFY(run.out.isEmpty());
    // The agent's exit does not prove that this socket has noticed the datagram yet, so the check
    // is repeated for a few seconds while events are processed.
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    const QNetworkDatagram datagram = receiver.receiveDatagram();
    // The payload is the bare command letter, with no terminator or header.
    QCOMPARE(datagram.data(), command.toLatin1());
    QVERIFY(!receiver.hasPendingDatagrams());
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
