/*
 * Exercises DeviceDatabase::open() against database files built in, or copied into, a temporary
 * folder. open() gets the folder, not the file, so the tests place the file at
 * fixture::databasePath() and expect databasePath() to return that same path. They compare two
 * things that have to agree: the DatabaseResult, with its flag, error number and description, and
 * the object's own state. A refused open has to leave the object closed with an empty path. Test
 * functions ending in _data supply the rows that QtTest feeds one by one to the function of the
 * same name.
 */
#include "inventoryfixture.h"

#include "inventory/databaseerrors.h"
#include "inventory/devicedatabase.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace inventory;

namespace {

// What open() meets at the path of the database file. Database is the fixture as written; the
// other kinds are made by changing that file, or by writing none for Missing and Directory.
enum class FileKind { Database, Missing, TextFile, ShortFile, Jet3, Directory, Unreadable };

} // namespace

// QtTest carries column values in a QVariant, which needs the type registered. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FileKind)

class TestDeTelvarEmailAgent : public QObject
{
    Q_OBJECT
private slots:
    void databaseInFolder_data();
    void databaseInFolder();
    void open_data();
    void open();
    void reopenReplacesConnection();
    void samplePasswords_data();
    void samplePasswords();
};

void TestDeTelvarEmailAgent::databaseInFolder_data()
{
    QTest::addColumn<QString>("suffix"); // appended to the folder's path

    QTest::newRow("folder as it is") << QString();
    QTest::newRow("trailing separator dropped") << QStringLiteral("/");
    QTest::newRow("trailing separators dropped") << QStringLiteral("//");
}

void TestDeTelvarEmailAgent::databaseInFolder()
{
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = fixture::databasePath(dir.path());
    const jet4::DeviceList devices = jet4::generatedDevices(1, 0x7F000001);
    QVERIFY(fixture::writeDevices(path, devices.connections, devices.recorders, {}));

    DeviceDatabase environment;
    QVERIFY(environment.open(dir.path() + suffix, QString()).ok);
    // Whatever separators end the folder's path, the result has to equal the plain form: a folder
    // /tmp/a given as /tmp/a// still yields /tmp/a/Orvel.mdb.
    QCOMPARE(environment.databasePath(), path);
}

void TestDeTelvarEmailAgent::open_data()
{
    QTest::addColumn<FileKind>("kind");
    QTest::addColumn<QString>("filePassword");
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("error"); // 0 = opens

    const QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(9, 30));
    const int wrong = errors::NotValidPassword;
    const int failed = errors::Unspecified;
    const QString pw = QStringLiteral("QZPW7315");
    QTest::newRow("right password") << FileKind::Database << pw << now << pw << 0;
    QTest::newRow("wrong password") << FileKind::Database << pw << now << QStringLiteral("QZPW7316") << wrong;
    QTest::newRow("password differs in case")
        << FileKind::Database << pw << now << QStringLiteral("qzpw7315") << wrong;
    QTest::newRow("missing password") << FileKind::Database << pw << now << QString() << wrong;
    // This row and the next change only the length: four characters of the stored eight, then
    // nine. A comparison that stops at the end of the shorter string would let both through.
    QTest::newRow("password prefix") << FileKind::Database << pw << now << QStringLiteral("QZPW") << wrong;
    QTest::newRow("password plus more")
        << FileKind::Database << pw << now << QStringLiteral("QZPW73150") << wrong;
    QTest::newRow("password with a semicolon")
        << FileKind::Database << QStringLiteral("x;y") << now << QStringLiteral("x;y") << 0;
    // Cutting the password at a semicolon on both sides would still pass the row above. This row
    // exposes it, because x would then equal the cut x;y.
    QTest::newRow("only the part before a semicolon")
        << FileKind::Database << QStringLiteral("x;y") << now << QStringLiteral("x") << wrong;
    QTest::newRow("twenty characters") << FileKind::Database << QStringLiteral("abcdefghijklmnopqrst") << now
                                       << QStringLiteral("abcdefghijklmnopqrst") << 0;
    QTest::newRow("non-latin password")
        << FileKind::Database << QStringLiteral("Pässwört€") << now << QStringLiteral("Pässwört€") << 0;
    // From here three rows vary the creation date, which must not affect the password check. The
    // last one gives a wrong password, so a check that is simply skipped for late dates would be
    // noticed.
    QTest::newRow("created in 1900") << FileKind::Database << pw << QDateTime(QDate(1900, 3, 1), QTime(0, 0))
                                     << pw << 0;
    QTest::newRow("created after 2079")
        << FileKind::Database << pw << QDateTime(QDate(2101, 7, 4), QTime(12, 0)) << pw << 0;
    QTest::newRow("created after 2079, wrong")
        << FileKind::Database << pw << QDateTime(QDate(2101, 7, 4), QTime(12, 0)) << QStringLiteral("x")
        << wrong;
    QTest::newRow("no password, none given") << FileKind::Database << QString() << now << QString() << 0;
    // A file without a password accepts whatever is given, so a password passed here is no error.
    QTest::newRow("no password, any given") << FileKind::Database << QString() << now << pw << 0;
    QTest::newRow("missing file") << FileKind::Missing << QString() << now << pw << failed;
    QTest::newRow("text file") << FileKind::TextFile << QString() << now << pw << failed;
    QTest::newRow("short file") << FileKind::ShortFile << QString() << now << QString() << failed;
    QTest::newRow("jet 3 header") << FileKind::Jet3 << QString() << now << QString() << failed;
    QTest::newRow("directory") << FileKind::Directory << QString() << now << QString() << failed;
    QTest::newRow("unreadable file") << FileKind::Unreadable << QString() << now << QString() << failed;
}

void TestDeTelvarEmailAgent::open()
{
    QFETCH(FileKind, kind);
    QFETCH(QString, filePassword);
    QFETCH(QDateTime, created);
    QFETCH(QString, password);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = fixture::databasePath(dir.path());
    jet4::DeviceDatabaseOptions options;
    options.password = filePassword;
    options.created = created;
    const jet4::DeviceList devices = jet4::generatedDevices(3, 0x7F000001);
    if (kind != FileKind::Missing && kind != FileKind::Directory)
        QVERIFY(fixture::writeDevices(path, devices.connections, devices.recorders, options));
    QByteArray bytes = fixture::readFile(path);
    switch (kind) {
    case FileKind::TextFile:
        QVERIFY(fixture::writeFile(path, QByteArray(5 * fixture::PageSize, 'a')));
        break;
    case FileKind::ShortFile:
        QVERIFY(fixture::writeFile(path, bytes.left(3 * fixture::PageSize - 1)));
        break;
    case FileKind::Jet3:
        // Apart from this single byte the file equals the one in the row "no password, none
        // given", which opens, so the refusal has to come from the header.
        bytes[0x14] = 0;
        QVERIFY(fixture::writeFile(path, bytes));
        break;
    case FileKind::Directory:
        // The name has to be the one fixture::databasePath() uses; under another name the row
        // would test a missing file instead.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Orvel.mdb")));
        break;
    case FileKind::Unreadable:
        // Permission bits do not stop root from reading, so the open would succeed and the row
        // could not show a refusal. It is skipped instead.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        break;
    default:
        break;
    }

    DeviceDatabase environment;
    const DatabaseResult result = environment.open(dir.path(), password);
    QCOMPARE(result.ok, error == 0);
    QCOMPARE(result.errorNumber, error);
    if (error == 0) {
        QVERIFY(environment.isOpen());
        QCOMPARE(environment.databasePath(), path);
        return;
    }
    QVERIFY(!environment.isOpen());
    QVERIFY(environment.databasePath().isEmpty());
    QVERIFY(!result.description.isEmpty());
    // The description names the file but never the password.
    if (error == errors::NotValidPassword)
        QCOMPARE(result.description, QStringLiteral("Not a valid password."));
    else
        QVERIFY2(result.description.contains(path), qPrintable(result.description));
    // Every string contains the empty string, so this check would fail for an empty password and
    // is left out then.
    if (!password.isEmpty())
        QVERIFY(!result.description.contains(password));
    if (kind == FileKind::Missing)
        QCOMPARE(result.description, QStringLiteral("Could not find file '%1'.").arg(path));
}

void TestDeTelvarEmailAgent::reopenReplacesConnection()
{
    // Only the first folder gets a database. The second stays empty, so opening it fails for want
    // of a file, while the password is the same as before.
    QTemporaryDir first;
    QTemporaryDir second;
    const jet4::DeviceList devices = jet4::generatedDevices(1, 0x7F000001);
    jet4::DeviceDatabaseOptions options;
    options.password = QStringLiteral("first");
    QVERIFY(fixture::writeDevices(fixture::databasePath(first.path()), devices.connections, devices.recorders,
                                  options));

    DeviceDatabase environment;
    QVERIFY(environment.open(first.path(), QStringLiteral("first")).ok);
    QCOMPARE(environment.databasePath(), fixture::databasePath(first.path()));
    // An open that fails leaves the connection closed, not on the earlier file.
    const DatabaseResult failed = environment.open(second.path(), QStringLiteral("first"));
    QCOMPARE(failed.errorNumber, errors::Unspecified);
    QVERIFY(!environment.isOpen());
    QVERIFY(environment.databasePath().isEmpty());
    QVERIFY(environment.open(first.path(), QStringLiteral("first")).ok);
    QVERIFY(environment.isOpen());
}

void TestDeTelvarEmailAgent::samplePasswords_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password"); // the file's own password; empty = none

    QTest::newRow("V2000 with password")
        << QStringLiteral("mdbreader_password_V2000_with-password.mdb") << QStringLiteral("password");
    QTest::newRow("V2003 with password")
        << QStringLiteral("mdbreader_password_V2003_with-password.mdb") << QStringLiteral("password");
    QTest::newRow("V2000 without password")
        << QStringLiteral("mdbreader_password_V2000_no-password.mdb") << QString();
    QTest::newRow("empty database") << QStringLiteral("mdbreader_V2000_empty.mdb") << QString();
    QTest::newRow("products with password")
        << QStringLiteral("jettoobjects_password-database.mdb") << QStringLiteral("abcd1234");
    QTest::newRow("products without password") << QStringLiteral("jettoobjects_database.mdb") << QString();
    QTest::newRow("deleted rows") << QStringLiteral("jackcess_delTestV2000.mdb") << QString();
}

void TestDeTelvarEmailAgent::samplePasswords()
{
    QFETCH(QString, file);
    QFETCH(QString, password);

    const QString source = fixture::samplesDir() + u'/' + file;
    QVERIFY2(QFile::exists(source),
             qPrintable(source + QStringLiteral(" is missing (set TELVAR_SAMPLES_DIR)")));
    QTemporaryDir dir;
    // open() takes a folder and expects a fixed file name in it, so the sample is copied under
    // that name. The test then works on the copy and leaves the sample alone.
    QVERIFY(QFile::copy(source, fixture::databasePath(dir.path())));

    // For the file with password abcd1234 only the first of the five attempts may succeed;
    // ABCD1234 fails on case alone. For a file without a password, password and password.toUpper()
    // are both empty, and all five attempts have to open it.
    const QStringList attempts = {password, QStringLiteral("wrong"), QString(), password.toUpper(),
                                  QStringLiteral("QZPW7315")};
    for (const QString &attempt : attempts) {
        DeviceDatabase environment;
        const DatabaseResult result = environment.open(dir.path(), attempt);
        const bool shouldOpen = password.isEmpty() || attempt == password;
        QVERIFY2(result.ok == shouldOpen,
                 qPrintable(QStringLiteral("%1 with \"%2\": %3").arg(file, attempt, result.description)));
        if (!shouldOpen)
            QCOMPARE(result.errorNumber, errors::NotValidPassword);
    }
}

QTEST_MAIN(TestDeTelvarEmailAgent)
#include "tst_devicedatabase.moc"
