/*
 * Exercises the secret store from both ends: values written through it are read back through a
 * second instance, seeded by an outside tool, or asked for when nothing was stored. Reads and
 * writes answer later through the done and written signals, so the cases attach a spy before
 * starting a job and let the event loop run until the signal arrives. The cases share one keyring
 * and reuse the same two keys, which is why values are random per run and the seeded item is
 * removed again. The cases without a reachable bus run in a child process with its own
 * environment.
 */
#include "config/secretstore.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using config::SecretStore;

namespace {

// Throw-away values for the throw-away keyring the test runs in; fresh on every run, so a value
// left over from elsewhere can never make a read look right.
QString freshValue(const QString &prefix)
{
    // The 64-bit number becomes at most 13 characters from 0-9 and a-z, so the random part stays
    // plain ASCII and a prefix such as "db-" still tells in a failure message which value it was.
    return prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
}

// The arguments of one done signal, in signal order. A false found with an empty errorText means
// there is no such entry; a false found with a text means the lookup itself failed.
struct ReadResult
{
    QString key;
    QString value;
    bool found = false;
    QString errorText;
};

ReadResult takeRead(QSignalSpy &spy, int index = 0)
{
    // Reads the entry without removing it from the spy, so counts and later indexes stay valid.
    // The caller must have seen at least index + 1 signals.
    const QList<QVariant> args = spy.at(index);
    return {args.at(0).toString(), args.at(1).toString(), args.at(2).toBool(), args.at(3).toString()};
}

} // namespace

// Runs inside its own private D-Bus session with an unlocked Secret Service keyring.
class TestSecretStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void names()
    {
        // These names are what an entry is looked up by, also one seeded from outside, so changing
        // one leaves secrets already stored under the old name unfound.
        QCOMPARE(SecretStore::serviceName(), u"TelvarDeviceMonitoring");
        QCOMPARE(SecretStore().service(), SecretStore::serviceName());
        QCOMPARE(SecretStore::databasePasswordKey(), u"DatabasePassword");
        QCOMPARE(SecretStore::mailPasswordKey(), u"MailPassword");
    }

    void writeThenRead_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");

        QTest::newRow("database password")
            << SecretStore::databasePasswordKey() << freshValue(QStringLiteral("db-"));
        // Mixes umlauts, spaces, shell and quoting characters, and an emoji that takes two UTF-16
        // units and four UTF-8 bytes, so a wrong conversion on the way changes the value.
        QTest::newRow("mail password, not ASCII")
            << SecretStore::mailPasswordKey() << freshValue(QStringLiteral("pä$$ wörd 😀 \"'; "));
        // The random part comes after the 4000 equal characters, so a value cut short loses
        // exactly the part that differs between runs.
        QTest::newRow("long value") << QStringLiteral("LongSecret")
                                    << QString(4000, QLatin1Char('x')) + freshValue(QString());
    }

    void writeThenRead()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);

        SecretStore writer;
        QSignalSpy written(&writer, &SecretStore::written);
        writer.write(key, value);
        // wait() counts only signals that arrive while it runs, so this also relies on write()
        // returning before it reports its result.
        QVERIFY(written.wait(30000));
        QCOMPARE(written.count(), 1);
        QCOMPARE(written.at(0).at(0).toString(), key);
        QVERIFY2(written.at(0).at(1).toBool(), qPrintable(written.at(0).at(2).toString()));

        // A second instance does the reading, so the value cannot come from something the writer
        // kept in memory.
        SecretStore reader;
        QSignalSpy done(&reader, &SecretStore::done);
        reader.read(key);
        QVERIFY(done.wait(30000));
        QCOMPARE(done.count(), 1);
        const ReadResult result = takeRead(done);
        QCOMPARE(result.errorText, QString());
        QVERIFY(result.found);
        QCOMPARE(result.key, key);
        QCOMPARE(result.value, value);
    }

    // An administrator seeds the secret with secret-tool; the agent reads it.
    void readsWhatSecretToolStored()
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
        QVERIFY2(!tool.isEmpty(), "secret-tool (libsecret-tools) is needed");
        const QString value = freshValue(QStringLiteral("seeded-"));

        QProcess store;
        // The attributes must match what the store searches by: user holds the key, server the
        // service name, type the word plaintext. The label is for display and takes no part in the
        // lookup.
        store.start(tool,
                    {QStringLiteral("store"), QStringLiteral("--label=Device database"),
                     QStringLiteral("user"), SecretStore::databasePasswordKey(), QStringLiteral("server"),
                     SecretStore::serviceName(), QStringLiteral("type"), QStringLiteral("plaintext")});
        QVERIFY(store.waitForStarted());
        store.write(value.toUtf8()); // on standard input, never on the command line
        // End of input tells the tool that the secret is complete; with the channel left open it
        // would go on waiting.
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished(30000));
        // The exit code has a meaning only after a normal exit, so both are checked.
        QVERIFY2(store.exitStatus() == QProcess::NormalExit && store.exitCode() == 0,
                 store.readAllStandardError().constData());

        SecretStore reader;
        QSignalSpy done(&reader, &SecretStore::done);
        reader.read(SecretStore::databasePasswordKey());
        QVERIFY(done.wait(30000));
        const ReadResult result = takeRead(done);
        QVERIFY2(result.found, qPrintable(result.errorText));
        QCOMPARE(result.value, value);

        // The seeded item lives beside the ones the store writes (secret-tool gives it no schema);
        // left behind, a later read may find it instead of the newer value.
        QProcess clear;
        // Names the same three attributes as the store call, so it picks out the seeded item.
        clear.start(tool, {QStringLiteral("clear"), QStringLiteral("user"),
                           SecretStore::databasePasswordKey(), QStringLiteral("server"),
                           SecretStore::serviceName(), QStringLiteral("type"), QStringLiteral("plaintext")});
        QVERIFY(clear.waitForFinished(30000));
        QCOMPARE(clear.exitCode(), 0);
    }

    void missingEntry()
    {
        SecretStore reader;
        QSignalSpy done(&reader, &SecretStore::done);
        const QString key = freshValue(QStringLiteral("NeverStored-"));
        reader.read(key);
        QVERIFY(done.wait(30000));
        QCOMPARE(done.count(), 1);
        const ReadResult result = takeRead(done);
        QCOMPARE(result.key, key);
        // An absent entry is an ordinary answer, not a failure: found is false and the error text
        // stays empty, unlike the unreachable keychain below.
        QVERIFY(!result.found);
        QCOMPARE(result.value, QString());
        QCOMPARE(result.errorText, QString());
    }

    // Two reads in flight on one store each report their own key with their own value.
    void overlappingReads()
    {
        const QString first = freshValue(QStringLiteral("first-"));
        const QString second = freshValue(QStringLiteral("second-"));
        SecretStore store;
        QSignalSpy written(&store, &SecretStore::written);
        store.write(SecretStore::databasePasswordKey(), first);
        store.write(SecretStore::mailPasswordKey(), second);
        // Polls the count because a single wait() would return after the first of the two signals.
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 2, 30000);
        QVERIFY(written.at(0).at(1).toBool() && written.at(1).at(1).toBool());

        QSignalSpy done(&store, &SecretStore::done);
        // Asks in the opposite order to the writes, so values handed out by position instead of by
        // key would come back swapped.
        store.read(SecretStore::mailPasswordKey());
        store.read(SecretStore::databasePasswordKey());
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 30000);
        // Collected by reported key because either read may finish first. If both signals named
        // the same key, the other lookup below would give an empty string and fail.
        QHash<QString, QString> values;
        for (int i = 0; i < done.count(); ++i) {
            const ReadResult result = takeRead(done, i);
            QVERIFY2(result.found, qPrintable(result.errorText));
            values.insert(result.key, result.value);
        }
        QCOMPARE(values.value(SecretStore::databasePasswordKey()), first);
        QCOMPARE(values.value(SecretStore::mailPasswordKey()), second);
    }

    // Without a reachable session bus a read or a write ends, with an error the user can be told
    // about, and a secret never lands anywhere else (no clear-text fallback file).
    void noKeychainReachable_data()
    {
        QTest::addColumn<bool>("addressSet");
        QTest::addColumn<bool>("writing");
        QTest::newRow("read, no session bus address") << false << false;
        QTest::newRow("read, bus address without a socket") << true << false;
        QTest::newRow("write, no session bus address") << false << true;
        QTest::newRow("write, bus address without a socket") << true << true;
    }

    void noKeychainReachable()
    {
        QFETCH(bool, addressSet);
        QFETCH(bool, writing);
        QTemporaryDir home;
        QVERIFY(home.isValid());

        // The changes go into a copy for the child; this process keeps its own bus for the other
        // cases.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The displays go too, since D-Bus libraries can find or start a session bus through X11
        // when no address is set.
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        // A session bus is also looked for as a socket in the runtime directory; the fresh
        // temporary directory has none.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // Nothing creates no-bus, so here an address is present but connecting to it fails, a
        // different path from having no address.
        if (addressSet)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));

        const QByteArray secret = freshValue(QStringLiteral("unstorable-")).toUtf8();
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(CONFIGPROBE_PATH),
                    {writing ? QStringLiteral("secret-write") : QStringLiteral("secret-read"),
                     SecretStore::databasePasswordKey()});
        QVERIFY(child.waitForStarted());
        if (writing)
            child.write(secret);
        child.closeWriteChannel();
        // A generous bound only to turn a hang into a failure.
        QVERIFY2(child.waitForFinished(60000), "the keychain job did not finish");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // The probe exits with 0 even though the job failed; the failure is told in its JSON
        // output.
        QCOMPARE(child.exitCode(), 0);
        const QJsonObject result = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
        QCOMPARE(result.value(QStringLiteral("key")).toString(), SecretStore::databasePasswordKey());
        // The default of true makes a missing or non-boolean field fail the comparison: the probe
        // has to say false outright. Output that is not JSON already fails at the key above.
        QCOMPARE(result.value(writing ? QStringLiteral("ok") : QStringLiteral("found")).toBool(true), false);
        QVERIFY2(!result.value(QStringLiteral("error")).toString().isEmpty(), "no error text");

        // Hidden is needed because dot files are otherwise left out, and the recursion reaches the
        // config and data directories set above.
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(secret), qPrintable(file.fileName()));
        }
    }
};

// Gives the test an event loop, which the signals need, without needing a display.
QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
