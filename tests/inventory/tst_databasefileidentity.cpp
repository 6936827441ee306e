// What the file system says about a version of the database file, on the platform's own calls:
// every kind of change gives another identity, and nothing else does.
#include "inventory/databasefileidentity.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

using inventory::DatabaseFileIdentity;

namespace {

// Replaces the contents of path, creating the file if needed. False means it could not be opened
// or took fewer bytes than given. The file is closed on return, before a caller asks for its
// identity.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

class TestDatabaseFileIdentity : public QObject
{
    Q_OBJECT
private slots:
    void notAFile();
    void unchangedIsEqual();
    void changes_data();
    void changes();
    void settled();
};

void TestDatabaseFileIdentity::notAFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // No identity is given for a missing path, nor for a directory, which exists but is not a
    // file.
    QVERIFY(!DatabaseFileIdentity::of(dir.filePath(QStringLiteral("missing.mdb"))));
    QVERIFY(!DatabaseFileIdentity::of(dir.path()));
}

void TestDatabaseFileIdentity::unchangedIsEqual()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Orvel.mdb"));
    QVERIFY(writeFile(path, "devices"));
    const auto first = DatabaseFileIdentity::of(path);
    QVERIFY(first);
    // Leaves a gap, so that a time stamp altered by the read would differ from the first one.
    QThread::msleep(20);
    // Reading the file changes nothing of it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("devices"));
    file.close();
    QCOMPARE(DatabaseFileIdentity::of(path), first);
}

// Each row holds a function that changes the file at path and returns false if it could not, which
// fails the test before identities are compared.
void TestDatabaseFileIdentity::changes_data()
{
    using Change = std::function<bool(const QString &path)>;
    QTest::addColumn<Change>("change");
    // Both texts are 7 bytes long, so the size cannot reveal this change.
    QTest::newRow("same size, other contents")
        << Change([](const QString &path) { return writeFile(path, "DEVICES"); });
    QTest::newRow("longer") << Change(
        [](const QString &path) { return writeFile(path, "devices and more"); });
    QTest::newRow("replaced, times kept") << Change([](const QString &path) {
        // Another file with the same contents and modification time, renamed over the first.
        const QString other = path + QStringLiteral(".new");
        if (!writeFile(other, "devices"))
            return false;
        // Both files are opened because QFileDevice sets a file time only on an open file.
        QFile original(path);
        QFile replacement(other);
        if (!original.open(QIODevice::ReadOnly) || !replacement.open(QIODevice::ReadWrite))
            return false;
        const QDateTime modified = original.fileTime(QFileDevice::FileModificationTime);
        if (!replacement.setFileTime(modified, QFileDevice::FileModificationTime))
            return false;
        // Closed before the swap, since Windows may refuse to remove or rename an open file. The
        // original is removed first because QFile::rename does not overwrite an existing file.
        original.close();
        replacement.close();
        return QFile::remove(path) && QFile::rename(other, path);
    });
    QTest::newRow("made read-only") << Change([](const QString &path) {
        return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser);
    });
}

void TestDatabaseFileIdentity::changes()
{
    QFETCH(std::function<bool(const QString &)>, change);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Orvel.mdb"));
    QVERIFY(writeFile(path, "devices"));
    const auto before = DatabaseFileIdentity::of(path);
    QVERIFY(before);
    // Later than the file system's time stamps can tell apart.
    QThread::msleep(20);
    QVERIFY(change(path));
    const auto after = DatabaseFileIdentity::of(path);
    QVERIFY(after);
    // Both are dereferenced, so this compares the identities themselves and not whether they
    // exist.
    QVERIFY(*after != *before);
    // Gives write permission back after the read-only row; Windows does not delete read-only
    // files, and the temporary directory has to be removed.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestDatabaseFileIdentity::settled()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Orvel.mdb"));
    QVERIFY(writeFile(path, "devices"));
    const auto identity = DatabaseFileIdentity::of(path);
    QVERIFY(identity);
    // The current time is passed to settled as an argument, so the test needs no waiting: 1000 ms
    // after the write is within the 2000 ms margin, 3000 ms is past it.
    const qint64 written = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    QVERIFY(!identity->settled(written + 1000, 2000));
    QVERIFY(identity->settled(written + 3000, 2000));
}

QTEST_GUILESS_MAIN(TestDatabaseFileIdentity)
#include "tst_databasefileidentity.moc"
