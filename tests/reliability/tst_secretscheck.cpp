// The agent's secrets stay secret: the built agent runs a few scan cycles (inside the namespace
// rig and a throw-away keyring session) with a password-protected device database and a mail
// login that the mail server refuses. Neither password, nor the encoded forms a mail login puts
// on the wire, may appear on the agent's standard output or error, in its settings or recipient
// file, or in the command line or environment of the agent or of the device reader while it runs.

#include "common/testfiles.h"
#include "smtptestserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

class tst_SecretsCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void secretsNeverLeak();
};

namespace {

QString randomSecret(const char *prefix)
{
    // Random per run, so a leak cannot hide behind a fixed value that happens to be filtered.
    return QString::fromLatin1(prefix) +
           QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFull, 36);
}

bool storeSecret(const QString &key, const QString &label, const QString &value)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=") + label, QStringLiteral("user"), key,
                QStringLiteral("server"), QStringLiteral("TelvarDeviceMonitoring"), QStringLiteral("type"),
                QStringLiteral("plaintext")});
    if (!tool.waitForStarted())
        return false;
    tool.write(value.toUtf8());
    tool.closeWriteChannel();
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// What /proc tells about one process: its command line and environment, NULs made blanks.
struct ProcessView
{
    QByteArray cmdline;
    QByteArray environ;
};

ProcessView viewOf(const QString &pid)
{
    ProcessView view;
    view.cmdline = testfiles::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' ');
    view.environ = testfiles::readFile(QStringLiteral("/proc/%1/environ").arg(pid)).replace('\0', '\n');
    return view;
}

} // namespace

void tst_SecretsCheck::initTestCase()
{
    if (qEnvironmentVariable("TELVAR_RIG") != QLatin1String("1"))
        QSKIP("needs the namespace rig (scripts/rig.sh) around a keyring session (scripts/with-keyring.sh)");
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "no keyring session");
    for (const char *name : {"TELVAR_AGENT", "TELVAR_DEVICE_READER", "TELVAR_MDB_WRITER"})
        QVERIFY2(QFileInfo(qEnvironmentVariable(name)).isExecutable(), name);
}

void tst_SecretsCheck::secretsNeverLeak()
{
    const QString databasePassword = randomSecret("Db");
    const QString mailPassword = randomSecret("Ml");
    const QString mailUser = QStringLiteral("agentlogin");

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QDir app(work.filePath(QStringLiteral("app")));
    QVERIFY(QDir().mkpath(app.path()));
    const QString reader = app.filePath(QStringLiteral("telvar-device-reader"));
    QVERIFY(QFile::copy(qEnvironmentVariable("TELVAR_AGENT"), app.filePath(QStringLiteral("telvar-agent"))));
    QVERIFY(QFile::copy(qEnvironmentVariable("TELVAR_DEVICE_READER"), reader));

    // A big database keeps the reader running long enough to be looked at. The first devices sit
    // in the rig's silent range, so every cycle has failures to mail.
    QProcess writer;
    writer.start(qEnvironmentVariable("TELVAR_MDB_WRITER"),
                 {QStringLiteral("--password-stdin"), QStringLiteral("--generate"), QStringLiteral("20000"),
                  QStringLiteral("--first"), QStringLiteral("127.0.0.190"), QStringLiteral("--output"),
                  app.filePath(QStringLiteral("Orvel.mdb"))});
    QVERIFY(writer.waitForStarted());
    writer.write(databasePassword.toUtf8() + '\n');
    writer.closeWriteChannel();
    QVERIFY(writer.waitForFinished(120000));
    QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());

    const QString recipientFile = app.filePath(QStringLiteral("TelvarEmailAgent.txt"));
    {
        QFile file(recipientFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ops@peer.test\r\n");
    }

    QVERIFY(storeSecret(QStringLiteral("DatabasePassword"), QStringLiteral("Telvar database password"),
                        databasePassword));
    QVERIFY(
        storeSecret(QStringLiteral("MailPassword"), QStringLiteral("Telvar mail password"), mailPassword));

    // The mail server knows the login with another password: it refuses the agent's AUTH.
    const QString certDir = work.filePath(QStringLiteral("cert"));
    QVERIFY(QDir().mkpath(certDir));
    QVERIFY(SmtpTestServer::makeCertificate(certDir));
    SmtpTestServer server;
    QVERIFY2(server.start(QStringLiteral("starttls"), certDir, mailUser,
                          QStringLiteral("not-the-agents-password")),
             qPrintable(server.errorText()));

    const QString configHome = work.filePath(QStringLiteral("config"));
    const QString optionsFile = configHome + QStringLiteral("/TelvarDeviceMonitoring/Options.ini");
    QVERIFY(QDir().mkpath(QFileInfo(optionsFile).path()));
    {
        QFile file(optionsFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral("[General]\nScanInterval=1\nEmainNotification=0\nEmailAccount=agent@peer.test\n"
                           "MailServer=smtp://127.0.0.1:%1\nMailUser=%2\nMailCaFile=%3\n")
                .arg(server.port())
                .arg(mailUser, certDir + QStringLiteral("/cert.pem"))
                .toUtf8());
    }

    // Watches for the reader while the agent runs: every reader process seen is recorded.
    std::atomic<bool> watching{true};
    std::mutex seenLock;
    QList<ProcessView> readersSeen;
    const QByteArray readerExe = QFile::encodeName(QFileInfo(reader).canonicalFilePath());
    std::thread watcher([&] {
        while (watching) {
            const QStringList pids =
                QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &pid : pids) {
                if (!pid.front().isDigit())
                    continue;
                if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).toUtf8() != readerExe)
                    continue;
                const ProcessView view = viewOf(pid);
                if (view.cmdline.isEmpty())
                    continue; // ended meanwhile
                std::lock_guard<std::mutex> guard(seenLock);
                readersSeen.append(view);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto stopWatching = qScopeGuard([&] {
        watching = false;
        watcher.join();
    });

    const QString stdoutFile = work.filePath(QStringLiteral("stdout.txt"));
    const QString stderrFile = work.filePath(QStringLiteral("stderr.txt"));
    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    agent.setProcessEnvironment(environment);
    agent.setStandardOutputFile(stdoutFile);
    agent.setStandardErrorFile(stderrFile);
    agent.start(app.filePath(QStringLiteral("telvar-agent")), {});
    QVERIFY(agent.waitForStarted());
    const ProcessView agentView = viewOf(QString::number(agent.processId()));

    // Runs until the database opened, a reader was seen and the mail login has been refused;
    // bounded only so that a broken agent cannot stall the suite.
    auto readersCount = [&] {
        std::lock_guard<std::mutex> guard(seenLock);
        return readersSeen.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(agent.state() != QProcess::Running ||
                                 (readersCount() > 0 && testfiles::readFile(stdoutFile).contains(", IP: ") &&
                                  testfiles::readFile(stderrFile).contains("ops@peer.test")),
                             120000);
    QVERIFY2(agent.state() == QProcess::Running, testfiles::readFile(stderrFile).constData());
    // A clean end saves the settings, so the settings file is checked as the agent writes it.
    agent.terminate();
    QVERIFY(agent.waitForFinished(30000));
    stopWatching.dismiss();
    watching = false;
    watcher.join();

    const QByteArray out = testfiles::readFile(stdoutFile);
    const QByteArray err = testfiles::readFile(stderrFile);
    QVERIFY2(!err.contains("Initialize database failed"), err.constData());
    QVERIFY2(err.contains("sign on"), err.constData()); // the login was tried and refused

    // The passwords, and the mail password as AUTH LOGIN and AUTH PLAIN send it.
    const QByteArray plainLogin =
        QByteArray(1, '\0') + mailUser.toUtf8() + QByteArray(1, '\0') + mailPassword.toUtf8();
    const QList<QByteArray> secrets{databasePassword.toUtf8(), mailPassword.toUtf8(),
                                    mailPassword.toUtf8().toBase64(), plainLogin.toBase64()};
    QList<QPair<QString, QByteArray>> places{
        {QStringLiteral("standard output"), out},
        {QStringLiteral("standard error"), err},
        {QStringLiteral("recipient file"), testfiles::readFile(recipientFile)},
        {QStringLiteral("agent command line"), agentView.cmdline},
        {QStringLiteral("agent environment"), agentView.environ}};
    QDirIterator configFiles(configHome, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (configFiles.hasNext()) {
        const QString path = configFiles.next();
        places.append({path, testfiles::readFile(path)});
    }
    QVERIFY(testfiles::readFile(optionsFile).contains("ScanInterval"));
    {
        std::lock_guard<std::mutex> guard(seenLock);
        QVERIFY(!readersSeen.isEmpty());
        for (const ProcessView &view : std::as_const(readersSeen)) {
            places.append({QStringLiteral("reader command line"), view.cmdline});
            places.append({QStringLiteral("reader environment"), view.environ});
        }
    }
    for (const auto &[where, bytes] : std::as_const(places)) {
        for (const QByteArray &secret : std::as_const(secrets))
            QVERIFY2(!bytes.contains(secret),
                     qPrintable(QStringLiteral("a secret shows in the %1").arg(where)));
    }
}

QTEST_GUILESS_MAIN(tst_SecretsCheck)
#include "tst_secretscheck.moc"
