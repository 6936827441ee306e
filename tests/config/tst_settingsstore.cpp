/*
 * Checks the settings store from both sides: raw files are placed in temporary folders and read
 * with readSetting, and values written with writeSetting are looked up on disk or by a second
 * process. Environment variables set in init lead the store to those folders, and the helper
 * program started by runChild inherits them, so both processes work on the same file. A read first
 * picks the file, the user's before the machine-wide ones, and only then decides whether the value
 * found there counts as text.
 */
#include "config/apptitle.h"
#include "config/settingsstore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Title = config::applicationTitle();
const QString Section = config::optionsSection();

// Adds unit as long as a whole copy still fits, so no multi-byte character is split and the result
// may be shorter than bytes: 1023 with a two-byte unit gives 1022. The unit must not be empty, or
// the loop would not end.
QByteArray utf8Text(qsizetype bytes, const char *unit)
{
    QByteArray text;
    while (text.size() + qsizetype(qstrlen(unit)) <= bytes)
        text += unit;
    return text;
}

} // namespace

// Every case gets its own user and machine-wide configuration folders, so no case sees a file
// another one wrote and the settings cache of this process never serves an old file.
class TestReg : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each data row, not just once for a test function.
    void init()
    {
        m_dirs.reset(new QTemporaryDir);
        QVERIFY(m_dirs->isValid());
        // Only the three roots are made here. The folder named after the title is left out, so
        // writeRaw or the store has to create it.
        QVERIFY(QDir(m_dirs->path()).mkpath(QStringLiteral("home")));
        QVERIFY(QDir(m_dirs->path()).mkpath(QStringLiteral("sys1")));
        QVERIFY(QDir(m_dirs->path()).mkpath(QStringLiteral("sys2")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("home"))));
        // The folders are separated by colons and searched from the left, so sys1 is asked before
        // sys2.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(path(QStringLiteral("sys1")) + QLatin1Char(':') +
                                                     path(QStringLiteral("sys2"))));
    }

    void cleanup() { m_dirs.reset(); }

    // The read rule applied to what the user's file holds.
    void readRule_data()
    {
        QTest::addColumn<QByteArray>("file"); // null: no file at all
        QTest::addColumn<QVariant>("defaultValue");
        QTest::addColumn<QString>("expected");

        const QVariant thirty(30);
        const QString dflt = QStringLiteral("30");
        QTest::newRow("no file") << QByteArray() << thirty << dflt;
        // Empty but not null, so unlike the row above this one does create a file, holding just
        // the section header.
        QTest::newRow("empty file") << QByteArray("") << thirty << dflt;
        QTest::newRow("other values only") << QByteArray("ResendInterval=5\n") << thirty << dflt;
        QTest::newRow("plain text") << QByteArray("ScanInterval=45\n") << thirty << QStringLiteral("45");
        QTest::newRow("without section header")
            << QByteArray("ScanInterval=46\n") << thirty << QStringLiteral("46");
        QTest::newRow("General section")
            << QByteArray("[General]\nScanInterval=47\n") << thirty << QStringLiteral("47");
        // The same name under another section is a different value, so the read does not find it.
        QTest::newRow("inside another section")
            << QByteArray("[Options]\nScanInterval=48\n") << thirty << dflt;
        // QCOMPARE takes a null and an empty QString as equal, so this row asks for empty text
        // instead of the default 30.
        QTest::newRow("empty value is empty, not missing")
            << QByteArray("ScanInterval=\n") << thirty << QString();
        QTest::newRow("letters kept") << QByteArray("ScanInterval=abc\n") << thirty << QStringLiteral("abc");
        QTest::newRow("quoted text with comma")
            << QByteArray("ScanInterval=\"a, b\"\n") << thirty << QStringLiteral("a, b");
        // Without quotes the comma makes the ini format yield a list of two entries, while the
        // quoted row above yields one text.
        QTest::newRow("list is not text") << QByteArray("ScanInterval=a, b\n") << thirty << dflt;
        QTest::newRow("typed number is not text")
            << QByteArray("ScanInterval=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1e)\n") << thirty << dflt;
        QTest::newRow("byte array is not text")
            << QByteArray("ScanInterval=@ByteArray(45)\n") << thirty << dflt;
        QTest::newRow("invalid value") << QByteArray("ScanInterval=@Invalid()\n") << thirty << dflt;
        // A stored text that begins with an at sign has the sign doubled, which keeps it apart
        // from typed forms such as @ByteArray.
        QTest::newRow("escaped at sign")
            << QByteArray("ScanInterval=@@x\n") << thirty << QStringLiteral("@x");
        // The file holds a backslash and a zero here, the ini escape for a NUL character; the text
        // ends there and cd is dropped.
        QTest::newRow("cut at NUL") << QByteArray("ScanInterval=ab\\0cd\n") << thirty << QStringLiteral("ab");
        QTest::newRow("NUL first") << QByteArray("ScanInterval=\\0cd\n") << thirty << QString();
        QTest::newRow("Unicode") << QByteArray("EmailAccount=\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\n")
                                 << thirty << QStringLiteral("ä€😀");

        const QByteArray ascii1023 = utf8Text(1023, "x");
        QTest::newRow("1023 bytes whole")
            << QByteArray("ScanInterval=" + ascii1023 + "\n") << thirty << QString::fromLatin1(ascii1023);
        QTest::newRow("1024 bytes default")
            << QByteArray("ScanInterval=" + ascii1023 + "y\n") << thirty << dflt;
        // Shows that bytes are counted, not characters: 511 two-byte letters and a z are 512
        // characters in 1023 bytes and pass, while 512 two-byte letters are as many characters but
        // 1024 bytes and give the default.
        const QByteArray twoByte1022 = utf8Text(1022, "\xc3\xa4");
        QTest::newRow("1023 UTF-8 bytes whole") << QByteArray("ScanInterval=" + twoByte1022 + "z\n") << thirty
                                                << QString::fromUtf8(twoByte1022 + "z");
        QTest::newRow("1024 UTF-8 bytes default")
            << QByteArray("ScanInterval=" + twoByte1022 + "\xc3\xa4\n") << thirty << dflt;
        // The whole stored text counts, also what follows a NUL.
        QTest::newRow("NUL inside 1023 bytes")
            << QByteArray("ScanInterval=ab\\0" + utf8Text(1020, "x") + "\n") << thirty
            << QStringLiteral("ab");
        // 2 + 1 + 1021 = 1024 bytes, so the default is returned although only two letters stand
        // before the NUL.
        QTest::newRow("NUL inside 1024 bytes")
            << QByteArray("ScanInterval=ab\\0" + utf8Text(1021, "x") + "\n") << thirty << dflt;

        // The default is turned into its text.
        QTest::newRow("text default")
            << QByteArray() << QVariant(QStringLiteral("ten")) << QStringLiteral("ten");
        QTest::newRow("negative number default") << QByteArray() << QVariant(-7) << QStringLiteral("-7");
        QTest::newRow("no default") << QByteArray() << QVariant() << QString();
        QTest::newRow("list value, text default")
            << QByteArray("ScanInterval=a, b\n") << QVariant(QString()) << QString();
    }

    void readRule()
    {
        QFETCH(QByteArray, file);
        QFETCH(QVariant, defaultValue);
        QFETCH(QString, expected);

        // A null array leaves the user's folder without a file. The header is added here, so the
        // rows need to hold only the value lines.
        if (!file.isNull())
            writeRaw(userFile(), "[General]\n" + file);
        // The name to read is told from how the row's bytes begin; a row for a third name needs
        // another case here.
        const QString name =
            file.startsWith("EmailAccount") ? QStringLiteral("EmailAccount") : QStringLiteral("ScanInterval");
        const QString value = config::settings::readSetting(Title, Section, name, defaultValue);
        QCOMPARE(value, expected);
    }

    // The machine-wide files answer only for values the user's file does not hold.
    void fallback_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("sys1");
        QTest::addColumn<QByteArray>("sys2");
        QTest::addColumn<QString>("expected");

        // Null means that the file is not created, whereas Other=1 creates one that lacks the
        // value asked for.
        const QByteArray none;
        QTest::newRow("user wins") << QByteArray("ScanInterval=1") << QByteArray("ScanInterval=2")
                                   << QByteArray("ScanInterval=3") << QStringLiteral("1");
        QTest::newRow("first machine file") << QByteArray("Other=1") << QByteArray("ScanInterval=2")
                                            << QByteArray("ScanInterval=3") << QStringLiteral("2");
        QTest::newRow("no user file") << none << QByteArray("ScanInterval=2") << none << QStringLiteral("2");
        QTest::newRow("second machine file")
            << none << QByteArray("Other=2") << QByteArray("ScanInterval=3") << QStringLiteral("3");
        // The search ends at the first file that holds the name, so the empty user value hides the
        // 2 in sys1.
        QTest::newRow("user empty value is a value")
            << QByteArray("ScanInterval=") << QByteArray("ScanInterval=2") << none << QString();
        // The type is judged after the file is chosen: the user's list is found first, is not
        // text, and gives 30 rather than the 2 from sys1.
        QTest::newRow("user wrong type gives default")
            << QByteArray("ScanInterval=a, b") << QByteArray("ScanInterval=2") << none
            << QStringLiteral("30");
        QTest::newRow("machine wrong type gives default")
            << none << QByteArray("ScanInterval=@ByteArray(2)") << QByteArray("ScanInterval=3")
            << QStringLiteral("30");
        QTest::newRow("nowhere") << QByteArray("Other=1") << QByteArray("Other=2") << QByteArray("Other=3")
                                 << QStringLiteral("30");
    }

    void fallback()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, sys1);
        QFETCH(QByteArray, sys2);
        QFETCH(QString, expected);

        // These lines are written without a section header, and values before any header count as
        // top-level ones.
        if (!user.isNull())
            writeRaw(userFile(), user + '\n');
        if (!sys1.isNull())
            writeRaw(settingsFileIn(path(QStringLiteral("sys1"))), sys1 + '\n');
        if (!sys2.isNull())
            writeRaw(settingsFileIn(path(QStringLiteral("sys2"))), sys2 + '\n');
        QCOMPARE(config::settings::readSetting(Title, Section, QStringLiteral("ScanInterval"), 30), expected);
    }

    // What this process writes, a new process reads back unchanged.
    void writeRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("number text") << QStringLiteral("30") << QStringLiteral("30");
        QTest::newRow("empty") << QString(QLatin1String("")) << QString();
        QTest::newRow("null text stored as empty") << QString() << QString();
        QTest::newRow("Unicode beyond any code page")
            << QStringLiteral("Zoë Ωmega 😀 名前") << QStringLiteral("Zoë Ωmega 😀 名前");
        // The writer has to quote this text, or the reader would see a list and answer with the
        // default.
        QTest::newRow("comma stays text") << QStringLiteral("a, b") << QStringLiteral("a, b");
        QTest::newRow("leading at sign") << QStringLiteral("@Variant(x)") << QStringLiteral("@Variant(x)");
        // The ini format drops blanks around an unquoted value, so these survive only within
        // quotes.
        QTest::newRow("outer blanks") << QStringLiteral("  10  ") << QStringLiteral("  10  ");
        QTest::newRow("semicolon and equals") << QStringLiteral("a;b=c") << QStringLiteral("a;b=c");
        QTest::newRow("line break") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
        QTest::newRow("NUL cuts on read")
            << QStringLiteral("ab") + QChar(0) + QStringLiteral("cd") << QStringLiteral("ab");
    }

    void writeRoundTrip()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);

        config::settings::writeSetting(Title, Section, QStringLiteral("EmailAccount"), value);
        QVERIFY(QFile::exists(userFile()));
        // The default differs from every expected text, so a value that was not stored shows up as
        // "fallback" and cannot pass for an empty one. Reading in a new process makes the answer
        // come from the file and not from this process's memory.
        QCOMPARE(readInChild(QStringLiteral("EmailAccount"), QStringLiteral("fallback")), expected);
    }

    void writeKeepsOtherValuesAtTopLevel()
    {
        config::settings::writeSetting(Title, Section, QStringLiteral("ScanInterval"), QStringLiteral("15"));
        config::settings::writeSetting(Title, Section, QStringLiteral("ResendInterval"),
                                       QStringLiteral("20"));
        config::settings::writeSetting(Title, Section, QStringLiteral("ScanInterval"), QStringLiteral("25"));

        QCOMPARE(readInChild(QStringLiteral("ScanInterval"), QStringLiteral("30")), QStringLiteral("25"));
        QCOMPARE(readInChild(QStringLiteral("ResendInterval"), QStringLiteral("10")), QStringLiteral("20"));

        QFile file(userFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.startsWith("[General]\n"), text.constData());
        // The leading line break ties each match to the start of a line, and the order of the two
        // values is left open.
        QVERIFY2(text.contains("\nScanInterval=25\n") && text.contains("\nResendInterval=20"),
                 text.constData());
    }

    // The name exists in the machine-wide file only, yet the write must create the user's file and
    // leave the other one as it was, byte for byte.
    void writeGoesToUserFileOnly()
    {
        const QString machineFile = settingsFileIn(path(QStringLiteral("sys1")));
        writeRaw(machineFile, "ScanInterval=2\n");
        config::settings::writeSetting(Title, Section, QStringLiteral("ScanInterval"), QStringLiteral("9"));
        QCOMPARE(readRawFile(machineFile), QByteArray("ScanInterval=2\n"));
        QCOMPARE(config::settings::readSetting(Title, Section, QStringLiteral("ScanInterval"), 30),
                 QStringLiteral("9"));
    }

    // Each call opens the file anew: a value another process wrote is seen at the next read.
    void readSeesOtherProcessWrites()
    {
        // This write and read come first so that this process already knows the file with the
        // value 1; a kept copy would then show up in the last read.
        config::settings::writeSetting(Title, Section, QStringLiteral("ScanInterval"), QStringLiteral("1"));
        QCOMPARE(config::settings::readSetting(Title, Section, QStringLiteral("ScanInterval"), 30),
                 QStringLiteral("1"));
        QVERIFY(runChild({QStringLiteral("write-setting"), Title, Section, QStringLiteral("ScanInterval"),
                          QStringLiteral("222")})
                    .contains(QStringLiteral("{}")));
        QCOMPARE(config::settings::readSetting(Title, Section, QStringLiteral("ScanInterval"), 30),
                 QStringLiteral("222"));
    }

    // Failures are silent: nothing written, the default read.
    void unusableStore_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("section");
        QTest::addColumn<bool>("homeIsFile");

        QTest::newRow("configuration home is a file") << Title << Section << true;
        // Joined to the home folder, this title would lead one level up into the temporary folder,
        // and the next one to "escape" beside home. The section "../escape" would end as
        // escape.ini directly in home. The file search in unusableStore covers all these places.
        QTest::newRow("title leaves the folder") << QStringLiteral("..") << Section << false;
        QTest::newRow("title with separator") << QStringLiteral("a/../../escape") << Section << false;
        QTest::newRow("section with separator") << Title << QStringLiteral("../escape") << false;
        QTest::newRow("empty title") << QString() << Section << false;
    }

    void unusableStore()
    {
        QFETCH(QString, title);
        QFETCH(QString, section);
        QFETCH(bool, homeIsFile);

        const QString home = path(QStringLiteral("home"));
        if (homeIsFile) {
            // Nothing can be created below a plain file, not even by the root user, whom
            // permission bits would not stop.
            QVERIFY(QDir(home).removeRecursively());
            writeRaw(home, "not a folder");
        }
        config::settings::writeSetting(title, section, QStringLiteral("ScanInterval"), QStringLiteral("5"));
        QCOMPARE(config::settings::readSetting(title, section, QStringLiteral("ScanInterval"), 30),
                 QStringLiteral("30"));

        // No file may have appeared anywhere in the test's folders, inside or outside the store.
        QStringList files;
        // Hidden and system entries are included so that a leftover whose name starts with a dot
        // counts too; folders themselves are not listed.
        QDirIterator it(m_dirs->path(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        QCOMPARE(files, homeIsFile ? QStringList{home} : QStringList());
        if (homeIsFile)
            QCOMPARE(readRawFile(home), QByteArray("not a folder"));
    }

private:
    // Usable only between init and cleanup, as it needs m_dirs.
    QString path(const QString &name) const { return QDir(m_dirs->path()).filePath(name); }

    // Repeats the store's layout of title folder and section file. If the two differed, files
    // written by the tests would be read as missing.
    static QString settingsFileIn(const QString &configDir)
    {
        return QDir(configDir).filePath(Title + QLatin1Char('/') + Section + QLatin1String(".ini"));
    }

    QString userFile() const { return settingsFileIn(path(QStringLiteral("home"))); }

    // Makes the parent folder first, because init does not create the title's folder. It returns
    // void since QVERIFY and QCOMPARE leave a function without a value on failure. The file is
    // closed at the end of the scope, so a read after the call sees all bytes.
    static void writeRaw(const QString &file, const QByteArray &bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(bytes), bytes.size());
    }

    // A file that cannot be opened gives an empty array. The callers compare with non-empty
    // contents, so a missing file fails there.
    static QByteArray readRawFile(const QString &file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // Waits for the helper program and returns its output. A failed start, a crash, a non-zero
    // exit code or a run of more than 60 seconds comes back as text beginning with "child failed:
    // ", so the caller's check fails with the reason at hand.
    static QString runChild(const QStringList &args)
    {
        QProcess child;
        child.start(QStringLiteral(CONFIGPROBE_PATH), args);
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0)
            return QStringLiteral("child failed: ") + QString::fromLocal8Bit(child.readAllStandardError());
        return QString::fromUtf8(child.readAllStandardOutput());
    }

    // Output that is not a JSON object parses to an empty one, so an error text from runChild ends
    // up in the returned message and is shown by the failed comparison.
    static QString readInChild(const QString &name, const QString &defaultValue)
    {
        const QString out = runChild({QStringLiteral("read-setting"), Title, Section, name, defaultValue});
        const QJsonObject object = QJsonDocument::fromJson(out.toUtf8()).object();
        if (!object.contains(QStringLiteral("value")))
            return QStringLiteral("<no answer: %1>").arg(out);
        return object.value(QStringLiteral("value")).toString();
    }

    // Owns the folder of the current row; destroying it deletes the folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dirs;
};

QTEST_GUILESS_MAIN(TestReg)
#include "tst_settingsstore.moc"
