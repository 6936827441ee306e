// The keychain cannot be reached: no session bus, a bus address that names nothing usable, or a
// bus that accepts the connection and then never answers. Reading and storing a secret must end
// with an error (never found, never stored, never a hang) and nothing may be written anywhere
// instead of the keychain. Each case runs in a child process, since a process keeps its first
// session bus connection.

#include "config/secretstore.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

const char ChildVariable[] = "TELVAR_KEYCHAIN_CHILD";

// The child: one read and one write through SecretStore, the outcomes as JSON on stdout.
int runChild(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    config::SecretStore store(QStringLiteral("TelvarReliabilityTest"), nullptr);
    QJsonObject result;
    QObject::connect(&store, &config::SecretStore::done, &application,
                     [&](const QString &, const QString &value, bool found, const QString &errorText) {
                         result.insert(QStringLiteral("readFound"), found);
                         result.insert(QStringLiteral("readValueEmpty"), value.isEmpty());
                         result.insert(QStringLiteral("readError"), errorText);
                         store.write(QStringLiteral("MailPassword"),
                                     QStringLiteral("never-stored-%1").arg(42));
                     });
    QObject::connect(&store, &config::SecretStore::written, &application,
                     [&](const QString &, bool ok, const QString &errorText) {
                         result.insert(QStringLiteral("writeOk"), ok);
                         result.insert(QStringLiteral("writeError"), errorText);
                         QCoreApplication::exit(0);
                     });
    store.read(QStringLiteral("DatabasePassword"));
    const int code = QCoreApplication::exec();
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    return code;
}

} // namespace

class tst_KeychainUnavailable : public QObject
{
    Q_OBJECT
private slots:
    void noKeychain_data();
    void noKeychain();
};

void tst_KeychainUnavailable::noKeychain_data()
{
    QTest::addColumn<QString>("busAddress"); // "<silent>": a listening socket that never answers
    QTest::addColumn<bool>("unset");
    QTest::newRow("no bus address") << QString() << true;
    QTest::newRow("empty bus address") << QString() << false;
    QTest::newRow("socket that does not exist")
        << QStringLiteral("unix:path=/nonexistent/telvar-bus") << false;
    QTest::newRow("address that is no address") << QStringLiteral("nonsense:") << false;
    QTest::newRow("bus that never answers") << QStringLiteral("<silent>") << false;
}

void tst_KeychainUnavailable::noKeychain()
{
    QFETCH(QString, busAddress);
    QFETCH(bool, unset);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QLocalServer silent;
    QList<QLocalSocket *> held;
    if (busAddress == QLatin1String("<silent>")) {
        silent.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(silent.listen(home.filePath(QStringLiteral("bus"))));
        connect(&silent, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket *s = silent.nextPendingConnection())
                held.append(s); // kept open, never answered
        });
        busAddress = QStringLiteral("unix:path=") + silent.fullServerName();
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    // No other route to a keychain: no X11 autolaunch, no user session bus, a fresh home.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    if (unset)
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       home.filePath(QStringLiteral("nonexistent-runtime")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    // D-Bus gives up on a silent peer after its own call time-out (25 s); the bound of 60 s here only
    // keeps a hanging child from stalling the suite.
    QElapsedTimer bound;
    bound.start();
    while (child.state() != QProcess::NotRunning && bound.elapsed() < 60000)
        QTest::qWait(50);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        QFAIL("the keychain access hung");
    }
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QJsonObject result = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    QVERIFY2(result.contains(QStringLiteral("writeOk")), child.readAllStandardError().constData());
    QCOMPARE(result.value(QStringLiteral("readFound")).toBool(), false);
    QCOMPARE(result.value(QStringLiteral("readValueEmpty")).toBool(), true);
    QVERIFY(!result.value(QStringLiteral("readError")).toString().isEmpty());
    QCOMPARE(result.value(QStringLiteral("writeOk")).toBool(), false);
    QVERIFY(!result.value(QStringLiteral("writeError")).toString().isEmpty());

    // No fallback store: nothing under the home folder holds the secret.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains("never-stored-42"), qPrintable(path));
    }
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(ChildVariable))
        return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    tst_KeychainUnavailable test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keychainunavailable.moc"
