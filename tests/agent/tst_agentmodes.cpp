/*
 * Copies the built agent programs into a temporary folder, puts a generated device database beside
 * them, runs the agent as a child process and judges it by its output and exit code. A test calls
 * makeAppFolder(), then writeDatabase(), then starts the agent with environment(). The check runs
 * go to their end through runAgent(); tests that need a live service hold a QProcess, gather its
 * lines with waitForLines() and end it with the datagram "E" or SIGTERM. Settings and home folder
 * are shared between tests, so one that changes the settings puts them back afterwards.
 */
#include "agentprocess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <csignal>

// The check and headless modes of the installed agent against real echoes inside the network rig:
// 127.0.0.1 and 127.0.0.201-249 answer, 127.0.0.2-200 stay silent.
class tst_AgentModes : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase() first and the other slots in the order declared here. check()
    // runs once per row of check_data(), which Qt Test finds by its name.
    void initTestCase();
    void check_data();
    void check();
    void headlessRunsCycles();
    void headlessEndsOnSignal();
    void headlessPortInUse();
    void headlessExplainsRefusedPort();
    void headlessBadQuietHours();
    void withoutWindowNoGuiLibrary();
    void remoteEndKeepsLastSweepInHistory();

private:
    QString makeAppFolder(const QString &name);
    bool writeDatabase(const QString &folder, const QByteArray &rows, const QByteArray &password = {});
    QProcessEnvironment environment(const QString &credentials = {}) const;

    // Holds the settings, the program folders and the credentials; it is deleted together with the
    // test object.
    QTemporaryDir m_work;
};

namespace {
const QByteArray answeringRows = "127.0.0.1\tReception\t1\n127.0.0.201\tGate\t2\n";
// The bar in the name is deliberate: the status line uses "|" to set off its performance data, so
// the rows below expect the name as Door/Back. Built from answeringRows, which must therefore stay
// defined before it in this file.
const QByteArray oneSilentRows = answeringRows + "127.0.0.2\tDoor|Back\t3\n";
} // namespace

void tst_AgentModes::initTestCase()
{
    // A skip in initTestCase() skips the whole test class. Outside the rig the silent addresses
    // would answer too, since Linux answers for all of 127/8 on loopback.
    if (qEnvironmentVariable("TELVAR_RIG") != QLatin1String("1"))
        QSKIP("runs only inside scripts/rig.sh");
    QVERIFY(m_work.isValid());
    // This folder sits under the "config" directory that environment() hands to the agent as both
    // HOME and XDG_CONFIG_HOME, so the agent reads these settings and not those of the user
    // running the tests.
    QDir(m_work.path()).mkpath(QStringLiteral("config/TelvarDeviceMonitoring"));
    QFile settings(m_work.filePath(QStringLiteral("config/TelvarDeviceMonitoring/Options.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The short interval lets a headless test see several cycles within its time-out. The text
    // reaches the disk when the QFile goes out of scope, before any agent starts.
    settings.write("[General]\nScanInterval=1\n");
}

// Returns the folder with fresh copies of the three programs, or an empty string when one could
// not be copied. The same name gives the same folder again, with whatever an earlier test left in
// it.
QString tst_AgentModes::makeAppFolder(const QString &name)
{
    const QString folder = m_work.filePath(name);
    QDir().mkpath(folder);
    // The agent finds its database and reader beside its own (resolved) file: copies, not links.
    for (const QString &program :
         {QStringLiteral(AGENT_PATH), QStringLiteral(AGENTD_PATH), QStringLiteral(READER_PATH)}) {
        const QString target = QDir(folder).filePath(QFileInfo(program).fileName());
        // QFile::copy() refuses to overwrite, and several tests reuse the "headless" folder, so a
        // copy from before has to go first.
        QFile::remove(target);
        if (!QFile::copy(program, target))
            return {};
    }
    return folder;
}

// Feeds the writer tool through its standard input and returns true only when it ended with code 0
// within 30 seconds. With a password the first input line is the password and the rows follow, so
// a password cannot contain a line break.
bool tst_AgentModes::writeDatabase(const QString &folder, const QByteArray &rows, const QByteArray &password)
{
    QProcess writer;
    QStringList arguments{QStringLiteral("--output"), QDir(folder).filePath(QStringLiteral("Orvel.mdb"))};
    if (!password.isEmpty())
        arguments << QStringLiteral("--password-stdin");
    writer.start(QStringLiteral(WRITER_PATH), arguments);
    writer.write(password.isEmpty() ? rows : password + '\n' + rows);
    // Closing the channel gives the writer its end of input, once the pending data is written.
    writer.closeWriteChannel();
    return writer.waitForFinished(30000) && writer.exitCode() == 0;
}

QProcessEnvironment tst_AgentModes::environment(const QString &credentials) const
{
    // Starts from the bare environment, so a CREDENTIALS_DIRECTORY set for the test run itself
    // does not reach the agent. With an empty argument the variable stays unset.
    QProcessEnvironment env = bareEnvironment(m_work.filePath(QStringLiteral("config")));
    if (!credentials.isEmpty())
        env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), credentials);
    return env;
}

void tst_AgentModes::check_data()
{
    // Each row below streams its values in exactly this column order and with these types; Qt Test
    // aborts on a mismatch. A plain string literal streamed into a row arrives as a QString, which
    // is why the status lines may be written that way.
    QTest::addColumn<QByteArray>("database"); // rows, or "none" / "damaged"
    QTest::addColumn<QByteArray>("password"); // written into the database
    QTest::addColumn<QByteArray>("given");    // the DatabasePassword credential file; empty: none
    QTest::addColumn<QStringList>("ranges");
    QTest::addColumn<int>("exitCode");
    // A regular expression that has to match the whole first line, so literal dots, brackets and
    // bars are escaped.
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<int>("deviceLines");
    QTest::addColumn<QByteArray>("options"); // more Options.ini lines for this row

    // Performance data in the monitoring plugins' form: value;warning;critical;minimum;maximum.
    // Here 0 silent, both ranges 0, from 0 to 2 devices; the longest round trip is in seconds with
    // three decimals and has no ranges.
    const QString perfAll = QStringLiteral(" \\| silent=0;0;0;0;2 rtt_max=\\d+\\.\\d{3}s;;;0;");
    QTest::newRow("all answer") << answeringRows << QByteArray() << QByteArray() << QStringList() << 0
                                << QStringLiteral("DEVICES OK - 0 of 2 silent") + perfAll << 2
                                << QByteArray();
    // Without ranges both limits are 0, which accepts only 0 silent. One silent device breaks
    // both, and critical wins: exit code 2.
    QTest::newRow("one silent is critical")
        << oneSilentRows << QByteArray() << QByteArray() << QStringList() << 2
        << "DEVICES CRITICAL - 1 of 3 silent: Door/Back \\(127\\.0\\.0\\.2/3\\) \\| silent=1;0;0;0;3 "
           "rtt_max=\\d+\\.\\d{3}s;;;0;"
        << 3 << QByteArray();
    // A range "n" accepts 0 to n. One silent device is outside the warning range 0 but still
    // inside the critical range 1, so the result is a warning with exit code 1.
    QTest::newRow("one silent is a warning")
        << oneSilentRows << QByteArray() << QByteArray()
        << QStringList{QStringLiteral("-w"), QStringLiteral("0"), QStringLiteral("-c"), QStringLiteral("1")}
        << 1 << "DEVICES WARNING - 1 of 3 silent: Door/Back \\(127\\.0\\.0\\.2/3\\) \\| silent=1;0;1;0;3 .*"
        << 3 << QByteArray();
    // The warning range 1 accepts one silent device, but "2:" accepts only 2 and more. The value 1
    // lies below that, so the check is critical although no warning limit is broken.
    QTest::newRow("one silent allowed")
        << oneSilentRows << QByteArray() << QByteArray()
        << QStringList{QStringLiteral("-w"), QStringLiteral("1"), QStringLiteral("-c"), QStringLiteral("2:")}
        << 2 << "DEVICES CRITICAL - 1 of 3 silent: .*silent=1;1;2:;0;3 .*" << 3 << QByteArray();
    // "~:1" has no lower bound and accepts 1; "@5:9" turns the range round and alerts inside 5 to
    // 9, which 1 is not. The result is OK, yet the silent device is still named.
    QTest::newRow("ok within ranges") << oneSilentRows << QByteArray() << QByteArray()
                                      << QStringList{QStringLiteral("-w"), QStringLiteral("~:1"),
                                                     QStringLiteral("-c"), QStringLiteral("@5:9")}
                                      << 0 << "DEVICES OK - 1 of 3 silent: Door/Back .*" << 3 << QByteArray();
    // When the database cannot be read the check knows nothing about the devices: exit code 3, the
    // plugins' UNKNOWN, and no device lines after the status line.
    QTest::newRow("no database") << QByteArray("none") << QByteArray() << QByteArray() << QStringList() << 3
                                 << "DEVICES UNKNOWN - database cannot be opened: error -?\\d+: .+" << 0
                                 << QByteArray();
    QTest::newRow("damaged database") << QByteArray("damaged") << QByteArray() << QByteArray()
                                      << QStringList() << 3 << "DEVICES UNKNOWN - .+" << 0 << QByteArray();
    // The credential file ends with a line break that the database password does not have, as a
    // file written by an editor would. The row passes only if that line break is not taken as part
    // of the password.
    QTest::newRow("right password") << answeringRows << QByteArray("Sesame1") << QByteArray("Sesame1\n")
                                    << QStringList() << 0
                                    << QStringLiteral("DEVICES OK - 0 of 2 silent") + perfAll << 2
                                    << QByteArray();
    QTest::newRow("wrong password") << answeringRows << QByteArray("Sesame1") << QByteArray("Sesame2")
                                    << QStringList() << 3 << "DEVICES UNKNOWN - database cannot be opened: .+"
                                    << 0 << QByteArray();
    // Eight of nine silent in 127.0.0.0/24: the trace to 127.0.0.2 gets no answer at any hop (the rig
    // drops its echoes), so the check names a break at this machine, and still counts them as silent.
    QByteArray outageRows = "127.0.0.1\tReception\t1\n";
    for (int i = 2; i <= 9; ++i)
        outageRows += "127.0.0." + QByteArray::number(i) + "\tClock\t" + QByteArray::number(i) + '\n';
    QTest::newRow("outage summary names the break")
        << outageRows << QByteArray() << QByteArray() << QStringList() << 2
        << "DEVICES CRITICAL - 8 of 9 silent: .*; unreachable: 127\\.0\\.0\\.0/24 \\(8 silent\\), the path "
           "ends "
           "after this machine \\(hop 0\\) \\| silent=8;0;0;0;9 .*"
        << 9 << QByteArray("OutageSummary=1\nOutageGroupSize=8\n");
}

void tst_AgentModes::check()
{
    QFETCH(QByteArray, database);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, given);
    QFETCH(QStringList, ranges);
    QFETCH(int, exitCode);
    QFETCH(QString, statusLine);
    QFETCH(int, deviceLines);
    QFETCH(QByteArray, options);

    // Truncates and rewrites the whole file, so the options of one row cannot leak into the next.
    const auto writeOptions = [this](const QByteArray &more) {
        QFile settings(m_work.filePath(QStringLiteral("config/TelvarDeviceMonitoring/Options.ini")));
        return settings.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               settings.write("[General]\nScanInterval=1\n" + more) > 0;
    };
    QVERIFY(writeOptions(options));
    // A failing QVERIFY or QCOMPARE returns from the function at once. The guard restores the
    // plain settings on that way out too, since the tests that follow read the same file.
    const auto restore = qScopeGuard([&writeOptions] { writeOptions({}); });
    const QString folder = makeAppFolder(QStringLiteral("check"));
    QVERIFY(!folder.isEmpty());
    const QString mdb = QDir(folder).filePath(QStringLiteral("Orvel.mdb"));
    // All rows share the "check" folder. Without this the "none" row would find the database of an
    // earlier row.
    QFile::remove(mdb);
    if (database == "damaged") {
        QVERIFY(writeDatabase(folder, answeringRows));
        QFile file(mdb);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Overwrites bytes 4096 to 20479 and leaves the first 4096 as they were, so the file still
        // begins like a real database and the damage shows only further in. ReadWrite opens it
        // without truncating.
        file.seek(4096);
        file.write(QByteArray(16384, '\xA5'));
    } else if (database != "none") {
        QVERIFY(writeDatabase(folder, database, password));
    }
    // The credentials folder always holds DatabasePassword, so the keychain is never asked here;
    // an empty file is refused and counts as no password.
    const QString credentials = m_work.filePath(QStringLiteral("credentials"));
    QDir().mkpath(credentials);
    QFile secret(QDir(credentials).filePath(QStringLiteral("DatabasePassword")));
    QVERIFY(secret.open(QIODevice::WriteOnly | QIODevice::Truncate));
    secret.write(given);
    // Closed explicitly because the agent runs while this object is still alive; buffered text
    // would otherwise not be in the file yet.
    secret.close();

    const AgentRun run = runAgent(QDir(folder).filePath(QStringLiteral("telvar-agent")),
                                  QStringList{QStringLiteral("--check")} + ranges, environment(credentials));
    // The output ends with a line break, so the split yields one empty last element. A status line
    // and two devices give four elements, and taking off the status line and the empty one leaves
    // the two device lines compared below.
    const QStringList lines = QString::fromUtf8(run.out).split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 2 && lines.last().isEmpty(), run.out.constData());
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern(statusLine)).match(lines.first()).hasMatch(),
        qPrintable(lines.first()));
    QCOMPARE(lines.size() - 2, deviceLines);
    for (int i = 1; i <= deviceLines; ++i)
        QVERIFY2(lines.at(i).startsWith(QLatin1String("OK- ")) ||
                     lines.at(i).startsWith(QLatin1String("ER- ")),
                 qPrintable(lines.at(i)));
    QCOMPARE(run.exitCode, exitCode);
    // The secret never shows.
    QVERIFY(!run.out.contains("Sesame") && !run.err.contains("Sesame"));
}

namespace {
// Reads the process until needle has occurred count times or the time is up, and returns whether
// it did. It counts occurrences in everything gathered, so out may already hold earlier output and
// keeps what was read for further checks. Needle "\n" counts complete lines, "OK- " the answering
// devices.
bool waitForLines(QProcess &process, QByteArray &out, const QByteArray &needle, int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (out.count(needle) < count && timer.elapsed() < timeoutMs) {
        // Waits in short steps so that the time limit is looked at again even when the process
        // stays quiet.
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    return out.count(needle) >= count;
}

// Port 0 lets the system pick an unused port. The socket closes on return, which leaves the port
// for the agent to bind.
quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}
} // namespace

void tst_AgentModes::headlessRunsCycles()
{
    const QString folder = makeAppFolder(QStringLiteral("headless"));
    QVERIFY(!folder.isEmpty());
    QVERIFY(writeDatabase(folder, oneSilentRows));
    const quint16 port = freePort();

    QProcess agent;
    agent.setProcessEnvironment(environment(QString()));
    agent.start(QDir(folder).filePath(QStringLiteral("telvar-agent")),
                {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    QVERIFY(agent.waitForStarted());
    QByteArray out;
    // Two cycles of three devices: the scan interval is one second.
    QVERIFY2(waitForLines(agent, out, "\n", 6, 30000), agent.readAllStandardError().constData());
    // Every error line has to belong to the one silent device, so both counts agree.
    QCOMPARE(out.count("ER- "), out.count("127.0.0.2 ("));
    // Six lines are two cycles, each with two answering devices: at least four. More may have
    // arrived by now.
    QVERIFY(out.count("OK- ") >= 4);

    QUdpSocket control;
    // The length 1 sends the letter alone, without the literal's closing zero.
    control.writeDatagram("P", 1, QHostAddress::LocalHost, port);
    QByteArray err;
    // The condition is evaluated again and again, and each read empties the process's buffer.
    // Appending to err keeps a message that arrives in pieces whole.
    QTRY_VERIFY_WITH_TIMEOUT((err += agent.readAllStandardError()).contains("Remote command P ignored"),
                             10000);
    // The ignored command must leave the service running; only the "E" after it ends the agent.
    QCOMPARE(agent.state(), QProcess::Running);
    control.writeDatagram("E", 1, QHostAddress::LocalHost, port);
    QVERIFY(agent.waitForFinished(10000));
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
}

void tst_AgentModes::headlessEndsOnSignal()
{
    const QString folder = makeAppFolder(QStringLiteral("headless"));
    QVERIFY(writeDatabase(folder, answeringRows));
    QProcess agent;
    agent.setProcessEnvironment(environment(QString()));
    agent.start(QDir(folder).filePath(QStringLiteral("telvar-agent")),
                {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(freePort())});
    QByteArray out;
    // Two answers mean the first sweep has got through both devices, so the signal meets an agent
    // at work and not one still starting.
    QVERIFY2(waitForLines(agent, out, "OK- ", 2, 30000), agent.readAllStandardError().constData());
    ::kill(pid_t(agent.processId()), SIGTERM);
    QVERIFY(agent.waitForFinished(10000));
    // Dying from the signal itself would be reported as CrashExit. A normal exit with code 0 shows
    // that the agent caught SIGTERM and shut down in order.
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
}

void tst_AgentModes::headlessPortInUse()
{
    const QString folder = makeAppFolder(QStringLiteral("headless"));
    QVERIFY(writeDatabase(folder, answeringRows));
    // Keeps its port bound until the end of the function, so the port is taken for the whole run
    // of the agent.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
    const AgentRun run = runAgent(
        QDir(folder).filePath(QStringLiteral("telvar-agent")),
        {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(holder.localPort())},
        environment(QString()), 30000);
    // An agent that kept running would be killed by runAgent() after 30 seconds and give -1 here,
    // so 1 means it gave up by itself.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("Another copy of the agent is already running"), run.err.constData());
}

void tst_AgentModes::headlessExplainsRefusedPort()
{
    const QString folder = makeAppFolder(QStringLiteral("refused"));
    QVERIFY(writeDatabase(folder, answeringRows));
    // Without the capability to bind ports below 1024, as an agent whose file lost its
    // capabilities runs: the service must say how to grant it, as the window does.
    QProcess agent;
    agent.setProcessEnvironment(environment(QString()));
    // No --port here: the agent has to try its default port 1004, which lies below 1024. setpriv
    // replaces itself with the agent, so the process id used for the signal further down is the
    // agent's own.
    agent.start(QStringLiteral("setpriv"),
                {QStringLiteral("--bounding-set=-net_bind_service"),
                 QStringLiteral("--inh-caps=-net_bind_service"), QStringLiteral("--"),
                 QDir(folder).filePath(QStringLiteral("telvar-agent")), QStringLiteral("--headless")});
    QVERIFY(agent.waitForStarted());
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += agent.readAllStandardError()).contains("setcap"), 30000);
    QVERIFY2(err.contains("error 10013: The remote control port 1004 cannot be opened"), err.constData());
    QVERIFY2(err.contains("cap_net_bind_service"), err.constData());
    QVERIFY2(err.contains("net.ipv4.ip_unprivileged_port_start"), err.constData());
    // Monitoring goes on without remote control.
    QByteArray out;
    QVERIFY2(waitForLines(agent, out, "OK- ", 2, 30000), err.constData());
    ::kill(pid_t(agent.processId()), SIGTERM);
    QVERIFY(agent.waitForFinished(10000));
    QCOMPARE(agent.exitCode(), 0);
}

void tst_AgentModes::headlessBadQuietHours()
{
    const QString settingsPath = m_work.filePath(QStringLiteral("config/TelvarDeviceMonitoring/Options.ini"));
    const auto writeSettings = [&](const QByteArray &text) {
        QFile settings(settingsPath);
        return settings.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               settings.write(text) == text.size();
    };
    // The first entry is well-formed, the second has a misspelt day. The message checked at the
    // end must quote the second one.
    QVERIFY(writeSettings("[General]\nScanInterval=1\nQuietHours=\"Sat-Sun; Mon-Fry 20:00-06:00\"\n"));
    const QString folder = makeAppFolder(QStringLiteral("headless"));
    QVERIFY(writeDatabase(folder, oneSilentRows));
    const quint16 port = freePort();
    QProcess agent;
    agent.setProcessEnvironment(environment(QString()));
    agent.start(QDir(folder).filePath(QStringLiteral("telvar-agent")),
                {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    QByteArray out;
    // Three cycles: the box comes once, at start-up, and monitoring goes on.
    const bool cycled = waitForLines(agent, out, "\n", 9, 30000);
    // The outcome of the wait is only kept for now. The agent is ended and the settings are
    // restored first, so that a failed wait does not leave bad quiet hours for the tests that
    // follow.
    QUdpSocket control;
    control.writeDatagram("E", 1, QHostAddress::LocalHost, port);
    QVERIFY(agent.waitForFinished(10000));
    QVERIFY(writeSettings("[General]\nScanInterval=1\n"));
    // Read after the agent has ended, so the count of one error below covers its whole run, not
    // just the start.
    const QByteArray err = agent.readAllStandardError();
    QVERIFY2(cycled, err.constData());
    QCOMPARE(agent.exitCode(), 0);
    QVERIFY2(err.count("error 1610: ") == 1, err.constData());
    QVERIFY2(err.contains("QuietHours") && err.contains("\"Mon-Fry 20:00-06:00\""), err.constData());
}

namespace {
// Name stems without a version suffix, looked for as substrings of the mapped file paths and of
// the loader's messages.
const QStringList guiLibraries{QStringLiteral("libQt6Gui"), QStringLiteral("libQt6Widgets"),
                               QStringLiteral("libQt6Charts"), QStringLiteral("libQt6OpenGL")};
} // namespace

void tst_AgentModes::withoutWindowNoGuiLibrary()
{
    const QString folder = makeAppFolder(QStringLiteral("nogui"));
    QVERIFY(writeDatabase(folder, answeringRows));

    // The running service, started as a user would: through the window program's name.
    QProcess agent;
    agent.setProcessEnvironment(environment(QString()));
    agent.start(QDir(folder).filePath(QStringLiteral("telvar-agent")),
                {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(freePort())});
    QByteArray out;
    QVERIFY2(waitForLines(agent, out, "OK- ", 2, 30000), agent.readAllStandardError().constData());
    // Lists the files mapped into the process at this moment. Replacing the program image drops
    // the old mappings, so libraries of the window program no longer appear once it has handed
    // over.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(agent.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromLocal8Bit(maps.readAll());
    // Proves that the list was read and names Qt libraries at all; the absence checks below would
    // pass on an empty text.
    QVERIFY(mapped.contains(QStringLiteral("libQt6Core")));
    for (const QString &library : guiLibraries)
        QVERIFY2(!mapped.contains(library), qPrintable(library));
    ::kill(pid_t(agent.processId()), SIGTERM);
    QVERIFY(agent.waitForFinished(10000));

    // The check plugin: the dynamic loader names every library it loads.
    QProcessEnvironment env = environment(QString());
    // Makes the glibc loader write each library it loads to standard error, which runAgent()
    // returns in err.
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    const AgentRun run = runAgent(QDir(folder).filePath(QStringLiteral("telvar-agent")),
                                  {QStringLiteral("--check")}, env, 30000);
    QCOMPARE(run.exitCode, 0);
    // The window program maps its own libraries before it hands over; what counts is what the
    // program it became loads, after the loader has passed control to the first one.
    const qsizetype handedOver = run.err.indexOf("transferring control:");
    QVERIFY2(handedOver >= 0, "LD_DEBUG named no library");
    // Skipping one character breaks the first marker, so the search for the same words below can
    // only find a second one.
    const QByteArray checkLoads = run.err.mid(handedOver + 1);
    // A second program image was loaded and run: the hand-over happened.
    QVERIFY(checkLoads.contains("transferring control:"));
    QVERIFY(checkLoads.contains("libQt6Core"));
    for (const QString &library : guiLibraries)
        QVERIFY2(!checkLoads.contains(library.toLatin1()), qPrintable(library));
}

void tst_AgentModes::remoteEndKeepsLastSweepInHistory()
{
    const QString folder = makeAppFolder(QStringLiteral("history"));
    QVERIFY(writeDatabase(folder, oneSilentRows));
    const QProcessEnvironment env = environment(QString());
    // XDG_DATA_HOME is not set in the bare environment, so the data folder falls back to
    // .local/share under HOME.
    const QString historyFile = env.value(QStringLiteral("HOME")) +
                                QStringLiteral("/.local/share/TelvarDeviceMonitoring/history.sqlite");
    // The headless tests before this one use the same home folder. Starting without a history
    // makes every outage found below one of this run.
    QFile::remove(historyFile);
    const quint16 port = freePort();

    QProcess agent;
    agent.setProcessEnvironment(env);
    agent.start(QDir(folder).filePath(QStringLiteral("telvar-agent")),
                {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    QByteArray out;
    // The silent device's line ends the first sweep; "E" follows at once.
    QVERIFY2(waitForLines(agent, out, "ER- ", 1, 30000), agent.readAllStandardError().constData());
    QUdpSocket control;
    control.writeDatagram("E", 1, QHostAddress::LocalHost, port);
    QVERIFY(agent.waitForFinished(10000));
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);

    // What a restarted agent reads back: the outage that sweep opened.
    {
        // The inner block destroys the query and the database handle before removeDatabase(),
        // which Qt requires: a connection still in use cannot be removed cleanly.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("history"));
        db.setDatabaseName(historyFile);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // An outage without an end is still open. The column name is quoted because END is a
        // keyword in SQL.
        QVERIFY(query.exec(QStringLiteral("SELECT d.address, d.machno FROM outage o JOIN device d "
                                          "ON d.id = o.device_id WHERE o.\"end\" IS NULL")));
        QVERIFY2(query.next(), "no open outage in the history");
        QCOMPARE(query.value(0).toString(), QStringLiteral("127.0.0.2"));
        QCOMPARE(query.value(1).toInt(), 3);
        // Exactly one open outage: the two devices that answered must not have opened any.
        QVERIFY(!query.next());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("history"));
}

// Runs the tests with a QCoreApplication, so the test program needs no display either. The moc
// file is included because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_AgentModes)
#include "tst_agentmodes.moc"
