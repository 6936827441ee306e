/*
 * Checks the device list's CSV export and the status wording of the monitor. The CSV tests fill
 * device states by hand, hand them to devicesCsv with a fixed time and compare the resulting
 * bytes. Two further tests go through writeDevicesCsv to disk and look at the file left behind, or
 * at the error number and text when the folder takes no file. The status test compares
 * deviceStatusText and deviceHoldText with the expected wording, for which it sets the process
 * time zone to UTC.
 */
#include "monitor/devicecsv.h"
#include "monitor/devicestatustext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on
#endif

using monitor::DeviceAcknowledgement;
using monitor::DeviceMute;
using monitor::DeviceState;
using monitor::DeviceStatus;

// Qt Test runs the private slots as tests. A slot ending in _data runs before its namesake and
// supplies its rows, so the two names must change together.
class tst_DeviceCsv : public QObject
{
    Q_OBJECT
private slots:
    void headerAndFields();
    void statusShown_data();
    void statusShown();
    void quotesName_data();
    void quotesName();
    void writesAtomically();
    void reportsUnwritableFolder_data();
    void reportsUnwritableFolder();
};

namespace {

#ifdef Q_OS_WIN
// A folder whose access list lets this user look in but add nothing: Windows' own refusal, which
// holds for administrators too.
bool makeClosedFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    EXPLICIT_ACCESS_W access{};
    // Looking into the folder is granted, adding a file is not, and a right that no entry grants
    // is refused. DELETE is included so that the folder itself can be removed again.
    access.grfAccessPermissions =
        FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE | DELETE;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    // The trustee name is a pointer to non-const characters, so it needs a writable array that
    // lives until the list has been built.
    wchar_t everyone[] = L"EVERYONE";
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = everyone;
    PACL list = nullptr;
    // The null third argument means there is no old list to merge, so the new one holds this
    // single entry. The call allocates the list, and LocalFree has to release it.
    if (SetEntriesInAclW(1, &access, nullptr, &list) != ERROR_SUCCESS)
        return false;
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // The PROTECTED flag cuts off entries inherited from the parent folder, which could otherwise
    // bring back the right to add files.
    const DWORD set = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, list, nullptr);
    LocalFree(list);
    return set == ERROR_SUCCESS;
}
#endif

// A fixed moment, so that the availability window and the expected rows do not depend on when the
// test runs.
const QDateTime Now(QDate(2026, 3, 2), QTime(12, 30), QTimeZone::utc());

// Splits at LF and leaves the CR on each row, so the callers can see it. The empty piece after the
// final LF is dropped; an empty line elsewhere stays and would upset the row count.
QList<QByteArray> lines(const QByteArray &csv)
{
    QList<QByteArray> result = csv.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

} // namespace

void tst_DeviceCsv::headerAndFields()
{
    DeviceState silent;
    silent.key = {QStringLiteral("127.0.0.2"), 7};
    silent.name = QStringLiteral("Gate");
    silent.status = DeviceStatus::Silent;
    silent.since = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    silent.lastRoundTripMs = 12;
    silent.lastAnswer = QDateTime(QDate(2026, 3, 2), QTime(8, 59), QTimeZone::utc());
    // Counts go by whole hours since the epoch. Two answers fall into the hour of 11:30, one
    // answer and one failure into that of 12:29: 3 of 4 answered, which is the 75.0 expected
    // below.
    silent.count(Now.addSecs(-3600).toSecsSinceEpoch() / 3600, true);
    silent.count(Now.addSecs(-3600).toSecsSinceEpoch() / 3600, true);
    silent.count(Now.addSecs(-60).toSecsSinceEpoch() / 3600, true);
    silent.count(Now.addSecs(-60).toSecsSinceEpoch() / 3600, false);
    // Muted at 09:05 for four hours, so until 13:05, which is still ahead of Now at 12:30. The
    // acknowledgement follows a minute later, at 09:06.
    const QDateTime mutedAt(QDate(2026, 3, 2), QTime(9, 5), QTimeZone::utc());
    silent.mute =
        DeviceMute{mutedAt.addSecs(4 * 3600), mutedAt, QStringLiteral("ops"), QStringLiteral("new cable")};
    silent.acknowledgement =
        DeviceAcknowledgement{mutedAt.addSecs(60), QStringLiteral("lead"), QStringLiteral("on site")};
    // Only key and name are set, so this row shows what the default values of a state look like in
    // the file.
    DeviceState unknown;
    unknown.key = {QStringLiteral("::1"), -1};
    unknown.name = QStringLiteral("New");

    const QByteArray csv = monitor::devicesCsv({silent, unknown}, Now);
    // Every line ends in CRLF, none has a bare LF.
    QVERIFY(csv.endsWith("\r\n"));
    QCOMPARE(csv.count('\n'), csv.count("\r\n"));
    const QList<QByteArray> rows = lines(csv);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0],
             QByteArray("Status,Name,Address,MachNo,Since,Last RTT ms,Last answer,Availability 24h %,"
                        "Muted until,Muted by,Muted at,Acknowledged by,Acknowledged at,Comment\r"));
    // chopped(1) removes the CR that lines() kept. A plain split at commas works because no value
    // of this device contains a comma or a quote.
    const QList<QByteArray> fields = rows[1].chopped(1).split(',');
    QCOMPARE(fields.size(), 14);
    QCOMPARE(fields[0], QByteArray("Silent"));
    QCOMPARE(fields[1], QByteArray("Gate"));
    QCOMPARE(fields[2], QByteArray("127.0.0.2"));
    QCOMPARE(fields[3], QByteArray("7"));
    // ISO 8601 with an offset: the same moment whatever zone reads it.
    const QDateTime since = QDateTime::fromString(QString::fromLatin1(fields[4]), Qt::ISODate);
    QCOMPARE(since, silent.since);
    // Text without an offset would be read as local time and could still pass the comparison above
    // on a machine set to UTC, so the offset is checked for itself. The search for '-' starts at
    // position 10 to skip the hyphens of the date.
    QVERIFY2(fields[4].contains('+') || fields[4].indexOf('-', 10) >= 0 || fields[4].endsWith('Z'),
             fields[4]);
    QCOMPARE(fields[5], QByteArray("12"));
    QCOMPARE(QDateTime::fromString(QString::fromLatin1(fields[6]), Qt::ISODate), silent.lastAnswer);
    QCOMPARE(fields[7], QByteArray("75.0"));
    QCOMPARE(QDateTime::fromString(QString::fromLatin1(fields[8]), Qt::ISODate), mutedAt.addSecs(4 * 3600));
    QCOMPARE(fields[9], QByteArray("ops"));
    QCOMPARE(QDateTime::fromString(QString::fromLatin1(fields[10]), Qt::ISODate), mutedAt);
    QCOMPARE(fields[11], QByteArray("lead"));
    QCOMPARE(QDateTime::fromString(QString::fromLatin1(fields[12]), Qt::ISODate), mutedAt.addSecs(60));
    // The mute's and the acknowledgement's comments share one column, the mute's first, joined by
    // a slash.
    QCOMPARE(fields[13], QByteArray("new cable / on site"));
    // The columns after MachNo are empty but their commas remain, so the row still has 14 fields.
    QCOMPARE(rows[2], QByteArray("Not probed yet,New,::1,-1,,,,,,,,,,\r"));
}

void tst_DeviceCsv::quotesName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << QStringLiteral("Hall 1") << QByteArray("Hall 1");
    QTest::newRow("spaces kept") << QStringLiteral("  Hall 1 ") << QByteArray("  Hall 1 ");
    QTest::newRow("comma") << QStringLiteral("Hall, east") << QByteArray("\"Hall, east\"");
    QTest::newRow("quotes") << QStringLiteral("The \"big\" one") << QByteArray("\"The \"\"big\"\" one\"");
    // The one quote is doubled and then enclosed in two more, which makes four.
    QTest::newRow("only a quote") << QStringLiteral("\"") << QByteArray("\"\"\"\"");
    QTest::newRow("LF") << QStringLiteral("Hall\nEast") << QByteArray("\"Hall\nEast\"");
    QTest::newRow("CR") << QStringLiteral("Hall\rEast") << QByteArray("\"Hall\rEast\"");
    QTest::newRow("CRLF") << QStringLiteral("Hall\r\nEast") << QByteArray("\"Hall\r\nEast\"");
    QTest::newRow("non-ASCII") << QStringLiteral("Tür Süd ✓ 東") << QStringLiteral("Tür Süd ✓ 東").toUtf8();
    QTest::newRow("empty") << QString() << QByteArray();
}

void tst_DeviceCsv::quotesName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, field);
    DeviceState device;
    device.key = {QStringLiteral("127.0.0.1"), 1};
    device.name = name;
    const QByteArray csv = monitor::devicesCsv({device}, Now);
    // Takes everything after the first CRLF, the end of the header. Splitting into lines would not
    // do here, since some names contain line breaks themselves.
    const QByteArray row = csv.mid(csv.indexOf("\r\n") + 2);
    QCOMPARE(row, QByteArray("Not probed yet,") + field + ",127.0.0.1,1,,,,,,,,,,\r\n");
}

void tst_DeviceCsv::writesAtomically()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("devices.csv"));
    {
        // The inner block closes the old file before the new one is written over it.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer than the new one, to catch a file written in place\r\n");
    }
    DeviceState device;
    device.key = {QStringLiteral("127.0.0.1"), 1};
    device.name = QStringLiteral("A, \"b\"");
    QString error = QStringLiteral("untouched");
    QVERIFY(monitor::writeDevicesCsv(path, {device}, Now, &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), monitor::devicesCsv({device}, Now));
    // Nothing but the file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("devices.csv")});
}

void tst_DeviceCsv::reportsUnwritableFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("number");
    QTest::newRow("missing folder") << QStringLiteral("missing/deeper") << 76;
    // Here the path runs through an existing file instead of a folder, and the same number is
    // expected as for a missing folder.
    QTest::newRow("folder is a file") << QStringLiteral("plainfile") << 76;
#ifdef Q_OS_WIN
    QTest::newRow("folder takes no files") << QStringLiteral("closed") << 70;
#else
    // /proc takes no new files, not even from root (CI runs as root).
    QTest::newRow("folder takes no files") << QStringLiteral("/proc") << 70;
#endif
}

void tst_DeviceCsv::reportsUnwritableFolder()
{
    QFETCH(QString, folder);
    QFETCH(int, number);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Created for each row, though only the row that uses a file as the folder needs it.
    QFile plain(dir.filePath(QStringLiteral("plainfile")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
#ifdef Q_OS_WIN
    if (folder == QStringLiteral("closed")) {
        // Wine keeps access lists but leaves every check to Linux's file modes, which root passes.
        if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
            QSKIP("under wine no access list refuses anything");
        QVERIFY(makeClosedFolder(dir.filePath(folder)));
    }
#endif
    // filePath returns an absolute name unchanged, so the /proc row leaves the temporary directory
    // and yields /proc/devices.csv.
    const QString path = QDir(dir.path()).filePath(folder + QStringLiteral("/devices.csv"));
    QString error;
    int errorNumber = 0;
    // An empty device list is enough, as the failure has to come from the folder. The message must
    // name the path with the platform's own separators.
    QVERIFY(!monitor::writeDevicesCsv(path, {}, Now, &error, &errorNumber));
    QCOMPARE(errorNumber, number);
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    QVERIFY(!QFile::exists(path));
}

void tst_DeviceCsv::statusShown_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failuresInRow");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<int>("failCycles");
    QTest::addColumn<int>("hold"); // 0 none, 1 timed mute, 2 mute until up, 3 acknowledged
    QTest::addColumn<QString>("text");
    QTest::newRow("silent, default") << int(DeviceStatus::Silent) << 1 << false << 1 << 0 << "Silent";
    // The count appears while the failures in a row are below failCycles and the outage is
    // unreported: 2 of 3 shows it, 3 of 3 in the next row does not.
    QTest::newRow("silent, counting")
        << int(DeviceStatus::Silent) << 2 << false << 3 << 0 << "Silent (2 of 3)";
    QTest::newRow("silent, reached") << int(DeviceStatus::Silent) << 3 << false << 3 << 0 << "Silent";
    // One failure of three would normally show a count, but an outage already reported reads as
    // plain Silent.
    QTest::newRow("silent, reported before a restart")
        << int(DeviceStatus::Silent) << 1 << true << 3 << 0 << "Silent";
    QTest::newRow("answering, muted")
        << int(DeviceStatus::Answering) << 0 << false << 3 << 1 << "Answering, muted until 2026-03-02 14:00";
    QTest::newRow("silent, muted until up")
        << int(DeviceStatus::Silent) << 1 << false << 2 << 2 << "Silent (1 of 2), muted until it answers";
    QTest::newRow("silent, acknowledged")
        << int(DeviceStatus::Silent) << 5 << true << 1 << 3 << "Silent, acknowledged by ops";
}

void tst_DeviceCsv::statusShown()
{
    QFETCH(int, status);
    QFETCH(int, failuresInRow);
    QFETCH(bool, reported);
    QFETCH(int, failCycles);
    QFETCH(int, hold);
    QFETCH(QString, text);
    // The texts print local times. tzset makes the C library read the changed variable, so that
    // 10:00 UTC plus four hours shows as 14:00.
    qputenv("TZ", "UTC");
    tzset();
    DeviceState device;
    device.status = DeviceStatus(status);
    device.failuresInRow = failuresInRow;
    device.outageReported = reported;
    const QDateTime at(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc());
    if (hold == 1)
        device.mute = DeviceMute{at.addSecs(4 * 3600), at, QStringLiteral("ops"), QStringLiteral("cable")};
    // An invalid end time stands for a mute that lasts until the device answers.
    if (hold == 2)
        device.mute = DeviceMute{QDateTime(), at, QStringLiteral("ops"), QString()};
    if (hold == 3)
        device.acknowledgement = DeviceAcknowledgement{at, QStringLiteral("ops"), QStringLiteral("on site")};
    QCOMPARE(monitor::deviceStatusText(device, failCycles), text);
    // The hold text is empty exactly when there is neither a mute nor an acknowledgement.
    QCOMPARE(monitor::deviceHoldText(device).isEmpty(), hold == 0);
    if (hold == 1)
        QCOMPARE(monitor::deviceHoldText(device),
                 QStringLiteral("Muted by ops at 2026-03-02 10:00, until 2026-03-02 14:00: cable"));
}

// Supplies a main() with a QCoreApplication and no GUI. The .moc include has to follow because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_DeviceCsv)
#include "tst_devicecsv.moc"
