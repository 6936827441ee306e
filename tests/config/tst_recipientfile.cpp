/*
 * Tests the text file that holds the recipient list, from splitting bytes into entries to
 * replacing the file on disk, and the mapping of system errors to error numbers. The tests that
 * touch files share the folder m_dir, which cleanup() empties after each row. Read failures come
 * from BreakingDevice and from a kernel file, and interrupted writes from a child process with a
 * file size limit. Failed saves are judged by the disk as well as by the result: the old bytes
 * must survive, and where the program could still tidy up, no extra file may remain.
 */
#include "config/fileerror.h"
#include "config/recipientfile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using config::RecipientFile;

namespace {

// A device that hands out its data a few bytes at a time and then fails, as a disk that breaks
// in the middle of a file would.
class BreakingDevice : public QIODevice
{
public:
    BreakingDevice(const QByteArray &data, qint64 chunk) : m_data(data), m_chunk(chunk)
    {
        // The device opens itself, so it can be read as soon as it is constructed. Unbuffered
        // stops QIODevice from reading ahead into a buffer of its own, which would blur the chunk
        // boundaries the rows depend on.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // A sequential device has no size to consult, so the reader meets the break only when a read
    // fails.
    bool isSequential() const override { return true; }

protected:
    // Returns at most m_chunk bytes per call and -1 once the data is used up. For QIODevice -1
    // stands for an error, while 0 would only mean that nothing is there at the moment. Seven
    // bytes in chunks of 3 come as 3, 3, 1 and then -1.
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_pos >= m_data.size())
            return -1;
        // The smallest of the three keeps the copy inside both the caller's buffer and m_data.
        const qint64 count = std::min({maxSize, m_chunk, qint64(m_data.size() - m_pos)});
        memcpy(data, m_data.constData() + m_pos, size_t(count));
        m_pos += count;
        return count;
    }
    // Pure virtual in QIODevice, so it has to exist even for a device opened for reading only.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_chunk;
    qint64 m_pos = 0;
};

// A file that can't be opened gives a marker and not empty bytes, so a missing file can't pass for
// an empty one in a comparison.
QByteArray readAllOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A check that fails in here marks the test as failed but by default returns only from this
// helper, so the calling test goes on. The file is closed when the function returns, and the bytes
// can then be read through another handle.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The entries differ from one another, so a lost or misplaced line shows up. A count of 3 gives
// recipient0 to recipient2. interruptedSave() expects the probe to save this same sequence for the
// same count, so the two must stay in step.
QStringList generatedEntries(int count)
{
    QStringList entries;
    for (int i = 0; i < count; ++i)
        entries.append(QStringLiteral("recipient%1@example.test").arg(i));
    return entries;
}

} // namespace

class TestRecipientFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A failure here keeps the test function of that row from running, so nothing is written to a
    // path without a folder behind it.
    void init() { QVERIFY(m_dir.isValid()); }

    void cleanup()
    {
        QDir dir(m_dir.path());
        // Hidden entries are listed too, as a leftover file whose name begins with a point would
        // otherwise reach the next row.
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            // Rights are restored before removal because a folder without write and search
            // permission can't be emptied. saveErrors() leaves a read-only file behind.
            QFile::setPermissions(dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFileInfo(dir.filePath(name)).isDir() ? QDir(dir.filePath(name)).removeRecursively()
                                                  : QFile::remove(dir.filePath(name));
        }
    }

    // A file is read into entries and the entries written back, through memory and through files.
    void roundTrip_data()
    {
        // "rewritten" differs from "file" where saving evens out line ends: each entry is written
        // with CR LF after it, the last one included.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QByteArray>("rewritten");

        QTest::newRow("empty file") << QByteArray("") << QStringList() << QByteArray("");
        // One line end makes one empty entry, while an empty file makes none. The two must not be
        // mixed up, since each is written back differently.
        QTest::newRow("only one line end")
            << QByteArray("\r\n") << QStringList{QString()} << QByteArray("\r\n");
        QTest::newRow("two addresses") << QByteArray("a@b.c\r\nd@e.f\r\n")
                                       << QStringList{QStringLiteral("a@b.c"), QStringLiteral("d@e.f")}
                                       << QByteArray("a@b.c\r\nd@e.f\r\n");
        QTest::newRow("blank line between two addresses")
            << QByteArray("a@b.c\r\n\r\nd@e.f\r\n")
            << QStringList{QStringLiteral("a@b.c"), QString(), QStringLiteral("d@e.f")}
            << QByteArray("a@b.c\r\n\r\nd@e.f\r\n");
        QTest::newRow("lone LF stays in the entry")
            << QByteArray("a@b\n.c\r\nx@y.z\r\n")
            << QStringList{QStringLiteral("a@b\n.c"), QStringLiteral("x@y.z")}
            << QByteArray("a@b\n.c\r\nx@y.z\r\n");
        // LF alone is text and not a line end. The entry is "\n", and writing puts CR LF behind
        // it, which gives "\n\r\n".
        QTest::newRow("only LF") << QByteArray("\n") << QStringList{QStringLiteral("\n")}
                                 << QByteArray("\n\r\n");
        QTest::newRow("last line without CR LF")
            << QByteArray("a@b.c\r\nd@e.f") << QStringList{QStringLiteral("a@b.c"), QStringLiteral("d@e.f")}
            << QByteArray("a@b.c\r\nd@e.f\r\n");
        QTest::newRow("lone CR ends a line")
            << QByteArray("a@b.c\rd@e.f\r") << QStringList{QStringLiteral("a@b.c"), QStringLiteral("d@e.f")}
            << QByteArray("a@b.c\r\nd@e.f\r\n");
        // The first CR ends the address, and the CR LF after it counts as one end, closing an
        // empty second line. Taking CR and LF apart here would leave a stray "\n" entry.
        QTest::newRow("CR before CR LF")
            << QByteArray("a@b.c\r\r\n") << QStringList{QStringLiteral("a@b.c"), QString()}
            << QByteArray("a@b.c\r\n\r\n");
        // In this order the two are no pair: the LF belongs to the entry and the CR then ends it.
        QTest::newRow("LF then CR") << QByteArray("a\n\rb")
                                    << QStringList{QStringLiteral("a\n"), QStringLiteral("b")}
                                    << QByteArray("a\n\r\nb\r\n");
        QTest::newRow("blanks kept") << QByteArray(" a@b.c \t\r\n")
                                     << QStringList{QStringLiteral(" a@b.c \t")}
                                     << QByteArray(" a@b.c \t\r\n");
        QTest::newRow("invalid address kept")
            << QByteArray("not an address\r\n") << QStringList{QStringLiteral("not an address")}
            << QByteArray("not an address\r\n");
        // The bytes are the UTF-8 form of the entry, with C3 AB for ë and C3 A4 for ä, so this row
        // holds only if reading and writing both use UTF-8.
        QTest::newRow("locale encoding")
            << QByteArray("zo\xc3\xab@ex\xc3\xa4mple.no\r\n") << QStringList{QStringLiteral("zoë@exämple.no")}
            << QByteArray("zo\xc3\xab@ex\xc3\xa4mple.no\r\n");
    }

    void roundTrip()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, entries);
        QFETCH(QByteArray, rewritten);

        // The conversions are checked in memory first, so a failure here points at the line rules
        // and one further down at the file handling.
        QCOMPARE(RecipientFile::parse(file), entries);
        QCOMPARE(RecipientFile::format(entries), rewritten);

        const QString path = RecipientFile::pathIn(m_dir.path());
        writeFile(path, file);
        const config::RecipientLoadResult loaded = RecipientFile::load(path);
        QVERIFY(loaded.existed);
        QVERIFY(loaded.ok);
        QCOMPARE(loaded.entries, entries);

        // Saves over the file just loaded, so each row also covers replacing a file that exists.
        const config::RecipientSaveResult saved = RecipientFile::save(path, loaded.entries);
        QVERIFY2(saved.ok, qPrintable(saved.description));
        QCOMPARE(readAllOf(path), rewritten);
    }

    void fileName()
    {
        QCOMPARE(QFileInfo(RecipientFile::pathIn(m_dir.path())).fileName(), u"TelvarEmailAgent.txt");
    }

    void loadWithoutFile_data()
    {
        QTest::addColumn<bool>("folderInTheWay");
        QTest::newRow("no file") << false;
        QTest::newRow("folder of that name") << true;
    }

    void loadWithoutFile()
    {
        QFETCH(bool, folderInTheWay);
        const QString path = RecipientFile::pathIn(m_dir.path());
        // A folder of that name counts as no file when loading: the list is empty and there is no
        // error. Saving to the same place does fail, as saveErrors() checks.
        if (folderInTheWay)
            QVERIFY(QDir().mkpath(path));
        const config::RecipientLoadResult loaded = RecipientFile::load(path);
        QVERIFY(!loaded.existed);
        QVERIFY(loaded.ok);
        QCOMPARE(loaded.entries, QStringList());
    }

    // A read error keeps the lines completed before it; a line cut short is dropped.
    void readError_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<QStringList>("entries");

        QTest::newRow("fails at once") << QByteArray() << qint64(4) << QStringList();
        // Chunks of 3 split the data into "a@b", ".c\r" and "\n". CR and LF arrive in different
        // reads and must still count as one line end, or a second, empty entry would appear.
        QTest::newRow("fails after one line")
            << QByteArray("a@b.c\r\n") << qint64(3) << QStringList{QStringLiteral("a@b.c")};
        // "g@h" has no line end when the error comes, so it may be only part of an address and is
        // dropped. At a normal end of file such a last line is kept, as the round trip shows.
        QTest::newRow("fails inside a line") << QByteArray("a@b.c\r\nd@e.f\r\ng@h") << qint64(5)
                                             << QStringList{QStringLiteral("a@b.c"), QStringLiteral("d@e.f")};
        // One byte per read: the blank line is complete before the break and therefore stays as an
        // empty entry.
        QTest::newRow("fails after a blank line")
            << QByteArray("a@b.c\r\n\r\n") << qint64(1) << QStringList{QStringLiteral("a@b.c"), QString()};
    }

    void readError()
    {
        QFETCH(QByteArray, data);
        QFETCH(qint64, chunk);
        QFETCH(QStringList, entries);

        BreakingDevice device(data, chunk);
        const config::RecipientLoadResult loaded = RecipientFile::read(device);
        QVERIFY(!loaded.ok);
        // A read error is not taken for a missing file. A caller needs the difference, because a
        // file it could not read in full still holds entries.
        QVERIFY(loaded.existed);
        QCOMPARE(loaded.errorNumber, 57);
        QCOMPARE(loaded.description, u"Device I/O error");
        QCOMPARE(loaded.entries, entries);
    }

    // An ordinary file whose reading fails in the kernel.
    void loadUnreadableFile()
    {
        // On Linux this file opens for reading, but nothing is mapped at address 0 of the process,
        // so the first read fails with EIO. That gives a real read error without a broken disk.
        const config::RecipientLoadResult loaded = RecipientFile::load(QStringLiteral("/proc/self/mem"));
        QVERIFY(loaded.existed);
        QVERIFY(!loaded.ok);
        QCOMPARE(loaded.errorNumber, 57);
        QCOMPARE(loaded.entries, QStringList());
    }

    void saveErrors_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("description");

        // ENOENT by itself maps to 53 in errorNumbers_data(), yet a missing folder has to give 76
        // here. The save must therefore tell a missing folder from a missing file, which the bare
        // error code can't do.
        QTest::newRow("folder missing")
            << QStringLiteral("missing-folder") << 76 << QStringLiteral("Path not found");
        QTest::newRow("file stands where the folder should")
            << QStringLiteral("file-as-folder") << 76 << QStringLiteral("Path not found");
        QTest::newRow("folder in the file's place")
            << QStringLiteral("folder-as-file") << 75 << QStringLiteral("Path/File access error");
        // Renaming a new file over an old one needs rights on the folder only, so a save that
        // works that way must look at the old file's own permissions to fail here.
        QTest::newRow("read-only file")
            << QStringLiteral("read-only-file") << 70 << QStringLiteral("Permission denied");
    }

    void saveErrors()
    {
        QFETCH(QString, setup);
        QFETCH(int, errorNumber);
        QFETCH(QString, description);

        QString path = RecipientFile::pathIn(m_dir.path());
        const QByteArray old("old@list.test\r\n");
        if (setup == u"missing-folder") {
            path = RecipientFile::pathIn(m_dir.filePath(QStringLiteral("gone")));
        } else if (setup == u"file-as-folder") {
            writeFile(m_dir.filePath(QStringLiteral("plain")), old);
            // The path leads through an ordinary file as if it were a folder.
            path = RecipientFile::pathIn(m_dir.filePath(QStringLiteral("plain")));
        } else if (setup == u"folder-as-file") {
            QVERIFY(QDir().mkpath(path));
        } else {
            writeFile(path, old);
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        // Taken after the setup and just before the save, with hidden entries included, so a
        // temporary file left by the failed save changes the comparison.
        const QStringList before =
            QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        const config::RecipientSaveResult saved =
            RecipientFile::save(path, {QStringLiteral("new@list.test")});
        QVERIFY(!saved.ok);
        QCOMPARE(saved.errorNumber, errorNumber);
        QCOMPARE(saved.description, description);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 before);
        // Only these two setups put a file with known content in place.
        if (setup == u"read-only-file" || setup == u"file-as-folder")
            QCOMPARE(readAllOf(setup == u"read-only-file" ? path : m_dir.filePath(QStringLiteral("plain"))),
                     old);
    }

    void saveKeepsPermissions()
    {
        const QString path = RecipientFile::pathIn(m_dir.path());
        writeFile(path, "old@list.test\r\n");
        // Mode 0640 is set outright, so the check doesn't depend on the rights a newly created
        // file happens to get.
        const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(path, permissions));
        QVERIFY(RecipientFile::save(path, {QStringLiteral("new@list.test")}).ok);
        QCOMPARE(readAllOf(path), QByteArray("new@list.test\r\n"));
        // On Unix Qt reports the current user's rights in bits of their own besides the owner's.
        // They are masked off, or the comparison with the mode set above would fail.
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 permissions);
    }

    // A save interrupted while the new list is being written leaves the old file whole. The
    // child process gets a file size limit: by default the kernel kills it (SIGXFSZ) in the middle
    // of writing; with the signal ignored the write fails and the save reports it.
    void interruptedSave_data()
    {
        QTest::addColumn<int>("sizeLimit"); // 0: none
        QTest::addColumn<bool>("ignoreSignal");
        QTest::addColumn<bool>("crashes");
        QTest::addColumn<int>("errorNumber"); // 0: saved

        QTest::newRow("completes") << 0 << false << false << 0;
        // The old list of three entries takes 75 bytes and fits the limit of 8192. The new one
        // needs more than 750000, so the limit is sure to be hit during the write. The error
        // number in this row is not looked at, as a killed child reports nothing.
        QTest::newRow("killed while writing") << 8192 << false << true << 0;
        QTest::newRow("write refused") << 8192 << true << false << 61;
    }

    void interruptedSave()
    {
        QFETCH(int, sizeLimit);
        QFETCH(bool, ignoreSignal);
        QFETCH(bool, crashes);
        QFETCH(int, errorNumber);

        const QString path = RecipientFile::pathIn(m_dir.path());
        const QByteArray old = RecipientFile::format(generatedEntries(3));
        writeFile(path, old);
        constexpr int bigList = 30000;

        QProcess child;
        // Runs in the child between fork and exec, so the test process keeps its own limits. The
        // ignored signal and the size limit both survive the exec and apply to the probe. Only
        // plain system calls belong here.
        child.setChildProcessModifier([sizeLimit, ignoreSignal] {
            if (ignoreSignal)
                ::signal(SIGXFSZ, SIG_IGN);
            if (sizeLimit > 0) {
                // Soft and hard limit are equal, so an ordinary process can't raise the limit
                // again.
                const rlimit limit{rlim_t(sizeLimit), rlim_t(sizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
        });
        child.start(QStringLiteral(CONFIGPROBE_PATH),
                    {QStringLiteral("recipient-save"), path, QString::number(bigList)});
        QVERIFY(child.waitForFinished(120000));

        // A killed child can't tidy up after itself, so this case checks the old list only and
        // returns before the test for leftover files.
        if (crashes) {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            QCOMPARE(readAllOf(path), old);
            return;
        }
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // Output that isn't valid JSON becomes an empty object, which reads as error number 0 and
        // ok false. The check of "ok" then fails in the row that expects a finished save.
        const QJsonObject result = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
        QCOMPARE(result.value(QStringLiteral("errorNumber")).toInt(), errorNumber);
        QCOMPARE(result.value(QStringLiteral("ok")).toBool(), errorNumber == 0);
        QCOMPARE(readAllOf(path), errorNumber == 0 ? RecipientFile::format(generatedEntries(bigList)) : old);
        // Nothing is left beside the list.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{RecipientFile::fileName()});
    }

    void errorNumbers_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("description");

        QTest::newRow("EACCES") << EACCES << 70 << QStringLiteral("Permission denied");
        QTest::newRow("EPERM") << EPERM << 70 << QStringLiteral("Permission denied");
        QTest::newRow("EROFS") << EROFS << 70 << QStringLiteral("Permission denied");
        QTest::newRow("ENOENT") << ENOENT << 53 << QStringLiteral("File not found");
        QTest::newRow("ENOTDIR") << ENOTDIR << 76 << QStringLiteral("Path not found");
        QTest::newRow("ENOSPC") << ENOSPC << 61 << QStringLiteral("Disk full");
        // This is the code a write gets when it passes the file size limit with SIGXFSZ ignored,
        // which is why "write refused" in interruptedSave_data() expects 61.
        QTest::newRow("EFBIG") << EFBIG << 61 << QStringLiteral("Disk full");
        QTest::newRow("EIO") << EIO << 57 << QStringLiteral("Device I/O error");
        QTest::newRow("EMFILE") << EMFILE << 67 << QStringLiteral("Too many files");
        QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << 52 << QStringLiteral("Bad file name or number");
        // 75 is the number for codes without one of their own, and also for 0, where no cause is
        // known.
        QTest::newRow("EINVAL") << EINVAL << 75 << QStringLiteral("Path/File access error");
        QTest::newRow("no code") << 0 << 75 << QStringLiteral("Path/File access error");
    }

    void errorNumbers()
    {
        QFETCH(int, code);
        QFETCH(int, number);
        QFETCH(QString, description);
        const config::FileError error = config::FileError::fromErrno(code);
        QCOMPARE(error.number, number);
        QCOMPARE(error.description, description);
    }

    // Windows' codes for the same failures give the same numbers, whatever system reads them.
    void windowsErrorNumbers_data()
    {
        // unsigned long has 32 bits on some platforms and 64 on others, so the column uses one
        // fixed type and the value is cast back at the call.
        QTest::addColumn<qulonglong>("code");
        QTest::addColumn<int>("number");
        QTest::newRow("access denied") << 5ull << 70;
        QTest::newRow("sharing violation") << 32ull << 70;
        QTest::newRow("write protect") << 19ull << 70;
        QTest::newRow("file not found") << 2ull << 53;
        QTest::newRow("path not found") << 3ull << 76;
        QTest::newRow("no folder") << 267ull << 76;
        QTest::newRow("disk full") << 112ull << 61;
        QTest::newRow("quota") << 1295ull << 61;
        QTest::newRow("device") << 1117ull << 57;
        QTest::newRow("too many open files") << 4ull << 67;
        QTest::newRow("name too long") << 206ull << 52;
        QTest::newRow("invalid name") << 123ull << 52;
        QTest::newRow("invalid parameter") << 87ull << 75;
        QTest::newRow("no code") << 0ull << 75;
    }

    void windowsErrorNumbers()
    {
        QFETCH(qulonglong, code);
        QFETCH(int, number);
        QCOMPARE(config::FileError::fromWindowsError((unsigned long)code).number, number);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestRecipientFile)
#include "tst_recipientfile.moc"
