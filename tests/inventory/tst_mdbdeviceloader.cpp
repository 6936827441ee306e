/*
 * Checks how MdbDeviceLoader fills a DeviceTable from a device database through a separate reader
 * process, on good files, values that do not fit, damaged files, misbehaving readers and files
 * that did not change. A typical test writes Orvel.mdb into the shared folder, opens m_environment
 * on it, builds a loader over m_environment and m_table, and runs it through load(), which waits
 * in the event loop and turns the signals into an Outcome. The environment has to be open before
 * the load starts, or the load ends with ObjectClosed. init() puts one earlier row into the table
 * before each test, so a kept table and a replaced one look different. Where the reader must fail,
 * wait or be counted, writeScript() puts a shell script in its place.
 */
#include "inventoryfixture.h"
#include "tabledescription.h"

#include "inventory/databaseerrors.h"
#include "inventory/databasefileidentity.h"
#include "inventory/devicedatabase.h"
#include "inventory/mdbdeviceloader.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

// The fake readers of the failure cases are shell scripts, which Windows cannot start.
#ifdef Q_OS_WIN
constexpr bool ShellScriptReaders = false;
#else
// Tested at run time rather than by the preprocessor, so the script-based tests still compile on
// Windows and show up there as skipped.
constexpr bool ShellScriptReaders = true;
#endif

using namespace inventory;
using fixture::connection;
using fixture::Connections;
using fixture::describe;
using fixture::Null;
using fixture::recorder;
using fixture::Recorders;

namespace {

// A load trusts the file's identity only once the file's last change lies in the past; a test
// that loads within the millisecond of writing would see the reader run again.
bool waitUntilSettled(const QString &path)
{
    // Polls once a millisecond for at most a second. A file without an identity counts as not
    // settled yet, and false lets the caller's QVERIFY fail instead of waiting for ever.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) {
        const std::optional<DatabaseFileIdentity> identity = DatabaseFileIdentity::of(path);
        // The margin of 0 matches the setSettleMs(0) of the tests that expect a reuse; a loader
        // with a longer margin may still distrust a file that passes here.
        if (identity && identity->settled(QDateTime::currentMSecsSinceEpoch(), 0))
            return true;
        QThread::msleep(1);
    }
    return false;
}

// What load() saw of one load. The defaults also stand for a load that never finished or that
// reported too early, so a test of a failure checks finished as well: ok is false in both cases.
struct Outcome
{
    bool finished = false;
    bool ok = false;
    // Counted after a short extra wait, so a load that reports its end twice shows up as 2.
    int finishedCount = 0;
    // Runs parallel to descriptions: the same index in both lists belongs to the same errorRaised
    // signal.
    QList<int> errorNumbers;
    QStringList descriptions;
};

// A clock the test sets; each reading is counted.
struct TestClock
{
    // Held by shared pointer because the loader gets a copy of the function from clock(). Setting
    // *now in the test therefore changes the time the loader reads next, and *readings counts
    // calls made through that copy.
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDate(2026, 5, 4), QTime(7, 0));
    std::shared_ptr<int> readings = std::make_shared<int>(0);
    DeviceTableBuilder::Clock clock() const
    {
        // Captures copies of the two pointers, not this, so the function stays valid even if it
        // outlives the TestClock.
        return [now = now, readings = readings] {
            ++*readings;
            return *now;
        };
    }
};

} // namespace

class TestMdbDeviceLoader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void loads_data();
    void loads();
    void conversionErrors_data();
    void conversionErrors();
    void tableLimit_data();
    void tableLimit();
    void protectedDatabaseLoads();
    void queryErrorKeepsTable_data();
    void queryErrorKeepsTable();
    void damagedFiles_data();
    void damagedFiles();
    void loadAfterFailedLoadSucceeds();
    void lastSeenCarriesOver();
    void readerFailures_data();
    void readerFailures();
    void readerGetsNoSecret();
    void closedConnection();
    void secondLoadWhileLoading();
    void reloadOfUnchangedFile_data();
    void reloadOfUnchangedFile();
    void reusedLoadReportsLikeAReaderLoad();

private:
    Outcome load(MdbDeviceLoader &loader);
    QString writeScript(const QString &name, const QByteArray &body);

    // One folder for the whole class, so files of earlier tests and data rows are still there.
    // Tests overwrite Orvel.mdb, and those that depend on a file being absent remove it first.
    QTemporaryDir m_dir;
    // Stays as the last open() left it, also across tests; a test that loads from it opens it
    // again on its own file.
    DeviceDatabase m_environment;
    DeviceTable m_table;
};

void TestMdbDeviceLoader::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so a missing reader gives one clear
    // message instead of a failure in each test.
    QVERIFY2(QFile::exists(fixture::readerPath()), "TELVAR_DEVICE_READER names no reader");
    QVERIFY(m_dir.isValid());
}

void TestMdbDeviceLoader::init()
{
    // Every test starts from a table of an earlier load, so that replacing and keeping show.
    m_table = {};
    m_table.Devices.append(
        {QStringLiteral("127.0.9.9"), QStringLiteral("earlier"), 99, QDateTime::currentDateTime()});
}

Outcome TestMdbDeviceLoader::load(MdbDeviceLoader &loader)
{
    // The spies are attached before load() is called, so a signal sent from inside it is counted
    // and caught by the check below.
    QSignalSpy finished(&loader, &DeviceLoader::finished);
    QSignalSpy errors(&loader, &DeviceLoader::errorRaised);
    loader.load();
    // Returned unchanged, with finished false, when a signal came too early or none came in time;
    // the caller then fails at its first check.
    Outcome outcome;
    // Nothing is reported from inside load().
    if (finished.count() != 0 || errors.count() != 0)
        return outcome;
    // Runs the event loop, which the loader needs to receive the reader's output and to take rows
    // from it.
    outcome.finished = finished.wait(120000);
    if (!outcome.finished)
        return outcome;
    // A finished load reports nothing more.
    QTest::qWait(50);
    outcome.finishedCount = int(finished.count());
    // The first finished signal decides; a surplus one shows in finishedCount alone.
    outcome.ok = finished.first().first().toBool();
    for (const QList<QVariant> &error : std::as_const(errors)) {
        outcome.errorNumbers << error.at(0).toInt();
        outcome.descriptions << error.at(1).toString();
    }
    return outcome;
}

// Writes an executable shell script into the shared folder and returns its path, for use as the
// loader's reader. A script of the same name from an earlier data row is overwritten.
QString TestMdbDeviceLoader::writeScript(const QString &name, const QByteArray &body)
{
    const QString path = m_dir.filePath(name);
    fixture::writeFile(path, "#!/bin/sh\n" + body + '\n');
    // The script is started directly as a program, so it needs the execute bit as well as its
    // first line naming the shell.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

void TestMdbDeviceLoader::loads_data()
{
    // The connections and recorders become the two tables of the file. Each expected string is one
    // entry in table order, written as address|name|machine number.
    QTest::addColumn<Connections>("connections");
    QTest::addColumn<Recorders>("recorders");
    QTest::addColumn<QStringList>("expected");

    // The recorder rows set the order, not the connections or the machine numbers: recorder 1
    // points to connection 3, so Store with number 30 comes first, then Gate with 10 and Hall with
    // 20.
    QTest::newRow("join result in recorder order")
        << Connections{connection(1, u"127.0.0.1"_qs, u"Gate"_qs), connection(2, u"127.0.0.2"_qs, u"Hall"_qs),
                       connection(3, u"127.0.0.3"_qs, u"Store"_qs)}
        << Recorders{recorder(1, 30, 3), recorder(2, 10, 1), recorder(3, 20, 2)}
        << QStringList{u"127.0.0.3|Store|30"_qs, u"127.0.0.1|Gate|10"_qs, u"127.0.0.2|Hall|20"_qs};
    // An address needs a dot to be accepted: "gatehouse" is dropped while "gate.local" stays,
    // although neither is an IP address. Null and empty addresses are dropped without an error.
    QTest::newRow("null, empty and dotless addresses skipped")
        << Connections{connection(1, Null, u"null"_qs), connection(2, u""_qs, u"empty"_qs),
                       connection(3, u"gatehouse"_qs, u"bare"_qs),
                       connection(4, u"gate.local"_qs, u"dotted"_qs)}
        << Recorders{recorder(1, 1, 1), recorder(2, 2, 2), recorder(3, 3, 3), recorder(4, 4, 4)}
        << QStringList{u"gate.local|dotted|4"_qs};
    // Connection 1 has a null name, a null port and a null machine number, each of which would
    // fail the load. Its address has no dot, so the row is dropped before these values are looked
    // at.
    QTest::newRow("skipped rows are not converted")
        << Connections{connection(1, u"nodot"_qs, Null, Null), connection(2, u"127.0.0.2"_qs, u"B"_qs)}
        << Recorders{recorder(1, Null, 1), recorder(2, 2, 2)} << QStringList{u"127.0.0.2|B|2"_qs};
    // The join gives one entry per recorder, so a connection used twice appears twice with the
    // same address and name.
    QTest::newRow("two recorders on one connection")
        << Connections{connection(7, u"127.0.0.7"_qs, u"Shared"_qs)}
        << Recorders{recorder(1, 1, 7), recorder(2, 2, 7)}
        << QStringList{u"127.0.0.7|Shared|1"_qs, u"127.0.0.7|Shared|2"_qs};
    // An empty name is a value and is kept, seen as two bars in a row; a null name is an error, as
    // conversionErrors() checks.
    QTest::newRow("empty name kept") << Connections{connection(1, u"127.0.0.1"_qs, u""_qs)}
                                     << Recorders{recorder(1, 5, 1)} << QStringList{u"127.0.0.1||5"_qs};
    // A query without rows is a success and still replaces the table: the earlier row must be
    // gone.
    QTest::newRow("no rows empties the table") << Connections{} << Recorders{} << QStringList{};
    QTest::newRow("no accepted rows empties the table")
        << Connections{connection(1, u"host"_qs, u"A"_qs)} << Recorders{recorder(1, 1, 1)} << QStringList{};
}

void TestMdbDeviceLoader::loads()
{
    QFETCH(Connections, connections);
    QFETCH(Recorders, recorders);
    QFETCH(QStringList, expected);

    QVERIFY(fixture::writeDevices(fixture::databasePath(m_dir.path()), connections, recorders));
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    // The test's clock stands still, so the LastSeen times below can be compared exactly.
    TestClock clock;
    MdbDeviceLoader loader(m_environment, m_table, fixture::readerPath(), clock.clock());
    const Outcome outcome = load(loader);
    QVERIFY(outcome.finished);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.finishedCount, 1);
    QCOMPARE(outcome.errorNumbers, QList<int>{});
    QCOMPARE(describe(m_table), expected);
    QCOMPARE(int(m_table.Devices.size()), expected.size());
    // None of these devices was in the table before, so each entry starts with the time of the
    // load.
    for (const DeviceEntry &entry : std::as_const(m_table.Devices))
        QCOMPARE(entry.LastSeen, *clock.now);
    QVERIFY(!loader.isLoading());
}

void TestMdbDeviceLoader::conversionErrors_data()
{
    QTest::addColumn<Connections>("connections");
    QTest::addColumn<Recorders>("recorders");
    QTest::addColumn<bool>("longMachNo");
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("kept");

    // Three good rows as the base. Each case spoils one of them, so the position of the bad row
    // decides which entries are kept.
    const Connections three{connection(1, u"127.0.0.1"_qs, u"A"_qs), connection(2, u"127.0.0.2"_qs, u"B"_qs),
                            connection(3, u"127.0.0.3"_qs, u"C"_qs)};
    // With the second row bad, the first entry stays and the third is not taken, although it is
    // good: conversion stops at the first error and does not undo the rows before it.
    const QStringList first{u"127.0.0.1|A|1"_qs};
    // Works on a copy of the base, so one case cannot change the rows of the next.
    auto with = [&](int index, const jet4::ConnectionRow &row) {
        Connections c = three;
        c[index] = row;
        return c;
    };
    const Recorders recorders{recorder(1, 1, 1), recorder(2, 2, 2), recorder(3, 3, 3)};
    QTest::newRow("null UDP_Port") << with(1, connection(2, u"127.0.0.2"_qs, u"B"_qs, Null)) << recorders
                                   << false << errors::InvalidUseOfNull << first;
    // The port must fit a signed 16-bit integer, -32768 to 32767. It is checked even though the
    // expected strings do not show it.
    QTest::newRow("UDP_Port above 32767") << with(1, connection(2, u"127.0.0.2"_qs, u"B"_qs, 40000))
                                          << recorders << false << errors::Overflow << first;
    // One below the smallest signed 16-bit value, so the lower bound is tested exactly.
    QTest::newRow("UDP_Port below -32768") << with(1, connection(2, u"127.0.0.2"_qs, u"B"_qs, -32769))
                                           << recorders << false << errors::Overflow << first;
    QTest::newRow("null Name") << with(1, connection(2, u"127.0.0.2"_qs, Null)) << recorders << false
                               << errors::InvalidUseOfNull << first;
    QTest::newRow("null MachNo") << three
                                 << Recorders{recorder(1, 1, 1), recorder(2, Null, 2), recorder(3, 3, 3)}
                                 << false << errors::InvalidUseOfNull << first;
    // 32768 is one more than a signed 16-bit value holds, so the file's MachNo column is made Long
    // for this case; the number can then be stored and fails when the loader converts it.
    QTest::newRow("MachNo above 32767")
        << three << Recorders{recorder(1, 1, 1), recorder(2, 32768, 2), recorder(3, 3, 3)} << true
        << errors::Overflow << first;
    // Nothing is kept, not even the earlier row: the query itself ran, so the table had been
    // emptied before the first row failed.
    QTest::newRow("first row fails") << with(0, connection(1, u"127.0.0.1"_qs, Null)) << recorders << false
                                     << errors::InvalidUseOfNull << QStringList{};
    // An error in the last row still fails the load as a whole, with the two rows before it left
    // in the table.
    QTest::newRow("last row fails") << with(2, connection(3, u"127.0.0.3"_qs, u"C"_qs, Null)) << recorders
                                    << false << errors::InvalidUseOfNull
                                    << QStringList{u"127.0.0.1|A|1"_qs, u"127.0.0.2|B|2"_qs};
}

void TestMdbDeviceLoader::conversionErrors()
{
    QFETCH(Connections, connections);
    QFETCH(Recorders, recorders);
    QFETCH(bool, longMachNo);
    QFETCH(int, error);
    QFETCH(QStringList, kept);

    jet4::DeviceDatabaseOptions options;
    if (longMachNo)
        options.machNoType = jet4::ColumnType::Long;
    QVERIFY(fixture::writeDevices(fixture::databasePath(m_dir.path()), connections, recorders, options));
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    MdbDeviceLoader loader(m_environment, m_table, fixture::readerPath());
    const Outcome outcome = load(loader);
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.finishedCount, 1);
    // Comparing the whole list checks both the number and that the load stopped after one error.
    QCOMPARE(outcome.errorNumbers, QList<int>{error});
    QCOMPARE(outcome.descriptions.first(),
             error == errors::Overflow ? QStringLiteral("Overflow") : QStringLiteral("Invalid use of Null"));
    QCOMPARE(describe(m_table), kept);
    QCOMPARE(int(m_table.Devices.size()), kept.size());
}

void TestMdbDeviceLoader::tableLimit_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("sliceMs");
    // 32767 is the largest signed 16-bit value and the most entries the table takes. Testing it
    // and the next count pins the limit from both sides.
    QTest::newRow("32767 devices load") << 32767 << MdbDeviceLoader::DefaultSliceMs;
    QTest::newRow("the 32768th device overflows") << 32768 << MdbDeviceLoader::DefaultSliceMs;
    // Every row in a turn of its own: none is lost or taken twice between turns.
    QTest::newRow("32767 devices load row by row") << 32767 << 0;
    QTest::newRow("the 32768th device overflows row by row") << 32768 << 0;
}

void TestMdbDeviceLoader::tableLimit()
{
    QFETCH(int, devices);
    QFETCH(int, sliceMs);
    const jet4::DeviceList list = jet4::generatedDevices(devices, 0x7F000001);
    QVERIFY(fixture::writeDevices(fixture::databasePath(m_dir.path()), list.connections, list.recorders));
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    MdbDeviceLoader loader(m_environment, m_table, fixture::readerPath());
    // A sanitizer build on a busy machine reads the largest table slowly; this test is about the
    // limit of the table, not about the time limit.
    loader.setTimeLimit(300000);
    loader.setSliceMs(sliceMs);
    const Outcome outcome = load(loader);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.finishedCount, 1);
    // With 32768 devices the last one is refused and the load fails, but the 32767 entries before
    // it stay, so the checks of the table below hold for both counts.
    QCOMPARE(outcome.ok, devices <= 32767);
    QCOMPARE(outcome.errorNumbers, devices <= 32767 ? QList<int>{} : QList<int>{errors::Overflow});
    QCOMPARE(m_table.Devices.size(), 32767);
    QCOMPARE(m_table.Devices.size(), 32767);
    // The generator numbers devices from 1: entry i is device i + 1.
    for (int i = 0; i < 32767; ++i) {
        QCOMPARE(m_table.Devices[i].Name, QStringLiteral("Device %1").arg(i + 1));
        // The numbers stay between 1 and 32767: entry 0 has 2, entry 32765 has 32767 and entry
        // 32766 wraps to 1. The machine numbers thus cannot cause the overflow, which leaves the
        // device count as its cause.
        QCOMPARE(m_table.Devices[i].MachNo, qint16((i + 1) % 32767 + 1));
    }
    // The last of 32767 addresses is 0x7F000001 + 32766 = 0x7F007FFF, which is 127.0.127.255.
    QCOMPARE(m_table.Devices.last().Address, QStringLiteral("127.0.127.255"));
}

void TestMdbDeviceLoader::protectedDatabaseLoads()
{
    jet4::DeviceDatabaseOptions options;
    options.password = QStringLiteral("QZPW7315");
    QVERIFY(fixture::writeDevices(fixture::databasePath(m_dir.path()),
                                  {connection(1, u"127.0.0.1"_qs, u"A"_qs)}, {recorder(1, 4, 1)}, options));
    // The refused password also leaves the environment closed, whatever an earlier test had
    // opened, so the load that follows must report ObjectClosed.
    QCOMPARE(m_environment.open(m_dir.path(), QStringLiteral("wrong")).errorNumber, errors::NotValidPassword);
    MdbDeviceLoader loader(m_environment, m_table, fixture::readerPath());
    Outcome outcome = load(loader);
    QCOMPARE(outcome.errorNumbers, QList<int>{errors::ObjectClosed});

    // Opened after the loader was built: the loader looks at the environment when a load starts,
    // so the same object works without being made anew.
    QVERIFY(m_environment.open(m_dir.path(), QStringLiteral("QZPW7315")).ok);
    outcome = load(loader);
    QVERIFY(outcome.ok);
    QCOMPARE(describe(m_table), QStringList{u"127.0.0.1|A|4"_qs});
}

void TestMdbDeviceLoader::queryErrorKeepsTable_data()
{
    // An index into the tables of the generated database, where Connections is 0 and TimeRecorders
    // is 1; it has to agree with the name in the second column.
    QTest::addColumn<int>("dropTable");
    QTest::addColumn<QString>("missing");
    QTest::newRow("no TimeRecorders") << 1 << QStringLiteral("TimeRecorders");
    QTest::newRow("no Connections") << 0 << QStringLiteral("Connections");
}

void TestMdbDeviceLoader::queryErrorKeepsTable()
{
    QFETCH(int, dropTable);
    QFETCH(QString, missing);
    // One valid device, so the missing table is the one reason for the load to fail.
    jet4::Database db = jet4::deviceDatabase({connection(1, u"127.0.0.1"_qs, u"A"_qs)}, {recorder(1, 1, 1)});
    db.tables.removeAt(dropTable);
    QVERIFY(fixture::writeFixture(fixture::databasePath(m_dir.path()), db));
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    MdbDeviceLoader loader(m_environment, m_table, fixture::readerPath());
    const Outcome outcome = load(loader);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.errorNumbers, QList<int>{-2147217865});
    QVERIFY(outcome.descriptions.first().contains(QStringLiteral("'%1'").arg(missing)));
    // The query never ran, so the table was never emptied.
    QCOMPARE(describe(m_table), QStringList{u"127.0.9.9|earlier|99"_qs});
    QCOMPARE(m_table.Devices.size(), 1);
}

void TestMdbDeviceLoader::damagedFiles_data()
{
    // Read by the branches in damagedFiles(): "zero" clears a page, "map" breaks the usage map of
    // a table, and the word after it names the page or the table. Page 2 holds the catalog.
    QTest::addColumn<QString>("damage");
    QTest::newRow("cut in half") << QStringLiteral("truncate");
    QTest::newRow("catalog page zeroed") << QStringLiteral("zero 2");
    QTest::newRow("usage map page zeroed") << QStringLiteral("zero 1");
    QTest::newRow("last data page zeroed") << QStringLiteral("zero last");
    QTest::newRow("catalog usage map zero length") << QStringLiteral("map 2");
    QTest::newRow("Connections usage map zero length") << QStringLiteral("map connections");
    QTest::newRow("TimeRecorders usage map zero length") << QStringLiteral("map recorders");
    QTest::newRow("random bytes") << QStringLiteral("random");
}

void TestMdbDeviceLoader::damagedFiles()
{
    QFETCH(QString, damage);
    const QString path = fixture::databasePath(m_dir.path());
    // Enough devices to spread over many pages, so that damage to one page leaves the rest of the
    // file readable.
    const jet4::DeviceList list = jet4::generatedDevices(2000, 0x7F000001);
    QVERIFY(fixture::writeDevices(path, list.connections, list.recorders));
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    QByteArray bytes = fixture::readFile(path);
    const int pages = int(bytes.size() / fixture::PageSize);
    // The cut falls on a page boundary. A damage word without a branch here would leave the file
    // good, and the test would then fail because the load succeeds.
    if (damage == u"truncate")
        bytes.truncate(qsizetype(pages / 2) * fixture::PageSize);
    else if (damage == u"zero 2")
        fixture::zeroPage(bytes, 2);
    else if (damage == u"zero 1")
        fixture::zeroPage(bytes, 1);
    else if (damage == u"zero last")
        fixture::zeroPage(bytes, pages - 1);
    else if (damage == u"map 2")
        QVERIFY(fixture::breakUsageMap(bytes, 2));
    else if (damage == u"map connections")
        QVERIFY(fixture::breakUsageMap(bytes, fixture::tableDefinitionPage(bytes, 4)));
    else if (damage == u"map recorders")
        QVERIFY(fixture::breakUsageMap(bytes, fixture::tableDefinitionPage(bytes, 3)));
    else if (damage == u"random") {
        // The fixed seed gives the same bytes in each run. The loop starts after the first page,
        // so the header stays intact and the damage lies in what follows it.
        QRandomGenerator random(20261216);
        for (qsizetype i = fixture::PageSize; i < bytes.size(); ++i)
            bytes[i] = char(random.bounded(256));
    }
    // The file goes bad while the connection is open, as a half-written copy would.
    QVERIFY(fixture::writeFile(path, bytes));

    MdbDeviceLoader loader(m_environment, m_table, fixture::readerPath());
    const Outcome outcome = load(loader);
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.errorNumbers.size(), 1);
    QCOMPARE(outcome.errorNumbers.first(), errors::Unspecified);
    // The text has to begin this way, with the path in the platform's own form; more detail may
    // follow it.
    QVERIFY2(outcome.descriptions.first().startsWith(
                 QStringLiteral("Unrecognized database format '%1'").arg(QDir::toNativeSeparators(path))),
             qPrintable(outcome.descriptions.first()));
    // Rows read before the damage was met may stay, so the exact count is left open; it must just
    // be less than a full load.
    QVERIFY(m_table.Devices.size() < list.recorders.size());
}

void TestMdbDeviceLoader::loadAfterFailedLoadSucceeds()
{
    const QString path = fixture::databasePath(m_dir.path());
    const jet4::DeviceList list = jet4::generatedDevices(600, 0x7F000001);
    QVERIFY(fixture::writeDevices(path, list.connections, list.recorders));
    const QByteArray good = fixture::readFile(path);
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    // The same loader serves both loads, so anything the failed one left behind in it would show
    // in the second.
    MdbDeviceLoader loader(m_environment, m_table, fixture::readerPath());

    QByteArray bad = good;
    // Clears the last page but keeps the file's size, so the size alone does not tell the bad file
    // from the good one.
    fixture::zeroPage(bad, int(bad.size() / fixture::PageSize) - 1);
    QVERIFY(fixture::writeFile(path, bad));
    Outcome outcome = load(loader);
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.ok);

    QVERIFY(fixture::writeFile(path, good));
    outcome = load(loader);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.errorNumbers, QList<int>{});
    QCOMPARE(m_table.Devices.size(), 600);
    QCOMPARE(m_table.Devices.size(), 600);
    QCOMPARE(m_table.Devices.last().Name, QStringLiteral("Device 600"));
}

void TestMdbDeviceLoader::lastSeenCarriesOver()
{
    const QString path = fixture::databasePath(m_dir.path());
    QVERIFY(fixture::writeDevices(
        path, {connection(1, u"127.0.0.1"_qs, u"A"_qs), connection(2, u"127.0.0.2"_qs, u"B"_qs)},
        {recorder(1, 1, 1), recorder(2, 2, 2)}));
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    TestClock clock;
    const QDateTime firstLoad = *clock.now;
    MdbDeviceLoader loader(m_environment, m_table, fixture::readerPath(), clock.clock());
    QVERIFY(load(loader).ok);
    // Two devices that are new to the table cost two readings of the clock.
    QCOMPARE(*clock.readings, 2);

    // The sweep marks device B as answering later on.
    const QDateTime answered = firstLoad.addSecs(90);
    m_table.Devices[1].LastSeen = answered;

    // Second load: A stays, B gets another machine number (another device), C is new.
    QVERIFY(fixture::writeDevices(
        path,
        {connection(1, u"127.0.0.1"_qs, u"A"_qs), connection(2, u"127.0.0.2"_qs, u"B"_qs),
         connection(3, u"127.0.0.3"_qs, u"C"_qs)},
        {recorder(1, 1, 1), recorder(2, 5, 2), recorder(3, 3, 3), recorder(4, 2, 2)}));
    *clock.now = firstLoad.addSecs(600);
    QVERIFY(load(loader).ok);
    // The extra parentheses keep the macro from splitting the braced list at its commas. Address
    // and name are the same for the second and fourth entry; the machine number alone tells them
    // apart.
    QCOMPARE(describe(m_table), (QStringList{u"127.0.0.1|A|1"_qs, u"127.0.0.2|B|5"_qs, u"127.0.0.3|C|3"_qs,
                                             u"127.0.0.2|B|2"_qs}));
    // With the first load at 7:00:00, device A keeps that time, the two new devices get 7:10:00
    // and B with number 2 keeps its answer of 7:01:30, although it moved from index 1 to index 3.
    // Entries are matched by what they are, not by position.
    QCOMPARE(m_table.Devices[0].LastSeen, firstLoad);
    QCOMPARE(m_table.Devices[1].LastSeen, *clock.now);
    QCOMPARE(m_table.Devices[2].LastSeen, *clock.now);
    QCOMPARE(m_table.Devices[3].LastSeen, answered);
}

void TestMdbDeviceLoader::readerFailures_data()
{
    QTest::addColumn<QByteArray>("script"); // empty = a reader that does not exist
    QTest::addColumn<int>("timeLimit");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("tableAfter"); // 0 = the earlier table kept, 1 = part of the rows, 2 = all rows
    QTest::addColumn<int>("sliceMs");

    // Collected in a list first, so that the same cases can be added once for each slice length.
    struct Case
    {
        const char *name;
        QByteArray script;
        // 0 leaves the loader's own default time limit in place.
        int timeLimit;
        QString reason;
        int tableAfter;
    };
    QList<Case> cases;

    const QByteArray reader = fixture::readerPath().toUtf8();
    cases.append({"crash", QByteArray("kill -SEGV $$"), 0, QStringLiteral("stopped unexpectedly"), 0});
    // The real reader's first 300 bytes hold some of the 50 rows but not all; the script then
    // kills itself with a signal, so rows have already arrived when the crash is seen.
    cases.append({"crash after rows", QByteArray("\"" + reader + "\" | head -c 300; kill -SEGV $$"), 0,
                  QStringLiteral("stopped unexpectedly"), 1});
    // exec puts sleep in the place of the shell, so ending the reader process ends the sleep too
    // and leaves no child behind.
    cases.append(
        {"hangs", QByteArray("exec sleep 60"), 300, QStringLiteral("did not finish within 300 ms"), 0});
    cases.append(
        {"garbage", QByteArray("echo 'Segmentation fault'"), 0, QStringLiteral("output is damaged"), 0});
    // The pipeline ends with head's exit code 0, so neither a signal nor a code points to the
    // failure: the loader has to notice that the end of the output is missing.
    cases.append({"output cut short", QByteArray("\"" + reader + "\" | head -c 300"), 0,
                  QStringLiteral("ended early"), 1});
    cases.append(
        {"nothing written", QByteArray("exit 0"), 0, QStringLiteral("ended early, after 0 rows"), 0});
    // The reason is written to standard error, and its text must reach the description.
    cases.append({"fails without output", QByteArray("echo 'cannot map file' >&2; exit 5"), 0,
                  QStringLiteral("cannot map file"), 0});
    // All rows and the proper end come first, so the table is complete by the time the stray byte
    // fails the load.
    cases.append({"data after the end", QByteArray("\"" + reader + "\"; printf 'R'"), 0,
                  QStringLiteral("data follows its end"), 2});
    cases.append({"complete output, failing exit", QByteArray("\"" + reader + "\"; exit 4"), 0,
                  QStringLiteral("exit code 4"), 2});
    cases.append({"missing reader", QByteArray(), 0, QStringLiteral("could not be started"), 0});
    // Taken row by row, one per turn of the event loop, the outcome is the same: the reader's exit
    // is judged after the last row, wherever in the output it was seen.
    for (int sliceMs : {MdbDeviceLoader::DefaultSliceMs, 0}) {
        for (const Case &c : std::as_const(cases)) {
            // Row names must differ, hence the suffix for the second round.
            QTest::addRow("%s%s", c.name, sliceMs == 0 ? " (row by row)" : "")
                << c.script << c.timeLimit << c.reason << c.tableAfter << sliceMs;
        }
    }
}

void TestMdbDeviceLoader::readerFailures()
{
    QFETCH(QByteArray, script);
    QFETCH(int, timeLimit);
    QFETCH(QString, reason);
    QFETCH(int, tableAfter);
    QFETCH(int, sliceMs);
    // The case of the missing reader has an empty script and therefore runs on Windows too.
    if (!script.isEmpty() && !ShellScriptReaders)
        QSKIP("needs a shell script as its fake reader");

    const jet4::DeviceList list = jet4::generatedDevices(50, 0x7F000001);
    QVERIFY(fixture::writeDevices(fixture::databasePath(m_dir.path()), list.connections, list.recorders));
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    const QString readerPath = script.isEmpty() ? m_dir.filePath(QStringLiteral("no-such-reader"))
                                                : writeScript(QStringLiteral("reader.sh"), script);
    MdbDeviceLoader loader(m_environment, m_table, readerPath);
    loader.setSliceMs(sliceMs);
    if (timeLimit > 0)
        loader.setTimeLimit(timeLimit);
    const Outcome outcome = load(loader);
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.finishedCount, 1);
    QCOMPARE(outcome.errorNumbers, QList<int>{errors::Unspecified});
    QVERIFY2(outcome.descriptions.first().contains(reason), qPrintable(outcome.descriptions.first()));
    // 0 shows that a reader without a single valid row does not empty the table. For 1 the exact
    // count depends on where the output was cut, so just the range is checked.
    if (tableAfter == 0)
        QCOMPARE(describe(m_table), QStringList{u"127.0.9.9|earlier|99"_qs});
    else if (tableAfter == 1)
        QVERIFY(m_table.Devices.size() > 0 && m_table.Devices.size() < list.recorders.size());
    else
        QCOMPARE(m_table.Devices.size(), list.recorders.size());
    QVERIFY(!loader.isLoading());

    // The agent carries on: the real reader loads the same file afterwards.
    MdbDeviceLoader real(m_environment, m_table, fixture::readerPath());
    QVERIFY(load(real).ok);
    QCOMPARE(m_table.Devices.size(), list.recorders.size());
}

void TestMdbDeviceLoader::readerGetsNoSecret()
{
    if (!ShellScriptReaders)
        QSKIP("needs a shell script as its fake reader");
    const QString password = QStringLiteral("QZPW7315");
    jet4::DeviceDatabaseOptions options;
    options.password = password;
    QVERIFY(fixture::writeDevices(fixture::databasePath(m_dir.path()),
                                  {connection(1, u"127.0.0.1"_qs, u"A"_qs)}, {recorder(1, 1, 1)}, options));
    QVERIFY(m_environment.open(m_dir.path(), password).ok);
    const QString record = m_dir.filePath(QStringLiteral("reader-saw.txt"));
    // Records all the reader is given: its command line, its environment and its standard input.
    // cat runs until that input is closed, and exit 1 then ends the load as a failure.
    const QString reader = writeScript(QStringLiteral("recording-reader.sh"),
                                       "{ echo \"$0 $*\"; env; cat; } > '" + record.toUtf8() + "'; exit 1");
    MdbDeviceLoader loader(m_environment, m_table, reader);
    QVERIFY(!load(loader).ok);
    const QByteArray seen = fixture::readFile(record);
    // Shows that the recording worked; on an empty file the two checks for absent text would pass
    // without proving anything.
    QVERIFY(seen.contains(fixture::databasePath(m_dir.path()).toUtf8()));
    QVERIFY(!seen.contains(password.toUtf8()));
    QVERIFY(!seen.contains("Database Password"));
}

void TestMdbDeviceLoader::closedConnection()
{
    // Never opened, and local to the test, because m_environment may still be open from an earlier
    // one.
    DeviceDatabase closed;
    MdbDeviceLoader loader(closed, m_table, fixture::readerPath());
    const Outcome outcome = load(loader);
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.errorNumbers, QList<int>{errors::ObjectClosed});
    QCOMPARE(outcome.descriptions, QStringList{u"Operation is not allowed when the object is closed."_qs});
    QCOMPARE(describe(m_table), QStringList{u"127.0.9.9|earlier|99"_qs});
}

void TestMdbDeviceLoader::secondLoadWhileLoading()
{
    if (!ShellScriptReaders)
        QSKIP("needs a shell script as its fake reader");
    const jet4::DeviceList list = jet4::generatedDevices(20, 0x7F000001);
    QVERIFY(fixture::writeDevices(fixture::databasePath(m_dir.path()), list.connections, list.recorders));
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    // A reader that waits until the test lets it go, so that the first load is surely running.
    const QString gate = m_dir.filePath(QStringLiteral("gate"));
    // With the file already there the reader would not wait, and the first load could end before
    // the second is asked for.
    QFile::remove(gate);
    const QString reader =
        writeScript(QStringLiteral("gated-reader.sh"), "while [ ! -e '" + gate.toUtf8() +
                                                           "' ]; do sleep 0.05; done; exec \"" +
                                                           fixture::readerPath().toUtf8() + "\"");
    MdbDeviceLoader loader(m_environment, m_table, reader);
    // Uses its own spies because load() waits for a load to end, while this test has to act in the
    // middle of one.
    QSignalSpy finished(&loader, &DeviceLoader::finished);
    QSignalSpy errors(&loader, &DeviceLoader::errorRaised);
    loader.load();
    QVERIFY(loader.isLoading());
    // Refused while the first load runs: the request gets its own StillExecuting error and
    // finished(false), and the first load goes on undisturbed.
    loader.load();
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toInt(), errors::StillExecuting);
    QVERIFY(loader.isLoading());

    // Creating the file lets the script replace itself with the real reader, which completes the
    // first load.
    QVERIFY(fixture::writeFile(gate, "go"));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished.last().first().toBool(), true);
    // Still the one error of the refused request; the first load added none.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(m_table.Devices.size(), 20);
}

void TestMdbDeviceLoader::reloadOfUnchangedFile_data()
{
    QTest::addColumn<QString>("change"); // what happens between the two loads
    QTest::addColumn<int>("settleMs");
    QTest::addColumn<bool>("readerRunsAgain");

    QTest::newRow("nothing") << u"nothing"_qs << 0 << false;
    // LastSeen is the sweep's own field, so a change to it does not count as a change of the table
    // and must survive the reuse.
    QTest::newRow("the table's LastSeen values change") << u"last seen"_qs << 0 << false;
    QTest::newRow("file rewritten with other devices") << u"rewrite"_qs << 0 << true;
    // Content, size and modification time are all the same here, so the loader has to notice by
    // other marks that it is another file.
    QTest::newRow("file replaced by a copy with the same times") << u"replace"_qs << 0 << true;
    QTest::newRow("file's permissions changed") << u"chmod"_qs << 0 << true;
    QTest::newRow("file touched") << u"touch"_qs << 0 << true;
    QTest::newRow("file removed") << u"remove"_qs << 0 << true;
    // A reuse would keep the changed name, so the reader has to run again and bring back the name
    // in the file.
    QTest::newRow("table changed from outside") << u"table"_qs << 0 << true;
    // Written a moment before the first load: a second write could carry the same times.
    QTest::newRow("file not settled at the first load")
        << u"nothing"_qs << MdbDeviceLoader::DefaultSettleMs << true;
}

void TestMdbDeviceLoader::reloadOfUnchangedFile()
{
    QFETCH(QString, change);
    QFETCH(int, settleMs);
    QFETCH(bool, readerRunsAgain);
    if (!ShellScriptReaders)
        QSKIP("needs a shell script as its fake reader");

    const QString path = fixture::databasePath(m_dir.path());
    const jet4::DeviceList list = jet4::generatedDevices(30, 0x7F000001);
    QVERIFY(fixture::writeDevices(path, list.connections, list.recorders));
    // Needed before the first load: a file that is not settled then is not trusted later, and the
    // rows that expect a reuse would see a second run.
    QVERIFY(waitUntilSettled(path));
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    const QString runs = m_dir.filePath(u"reader-runs"_qs);
    // The count would otherwise carry over from the data row before.
    QFile::remove(runs);
    // Adds one line to the file per start and then becomes the real reader, so the number of line
    // ends is the number of runs.
    const QString reader =
        writeScript(u"counting-reader.sh"_qs,
                    "echo run >> '" + runs.toUtf8() + "'; exec \"" + fixture::readerPath().toUtf8() + "\"");
    const auto readerRuns = [&] { return int(fixture::readFile(runs).count('\n')); };
    MdbDeviceLoader loader(m_environment, m_table, reader);
    loader.setSettleMs(settleMs);
    QVERIFY(load(loader).ok);
    QCOMPARE(readerRuns(), 1);
    const QStringList first = describe(m_table);
    QCOMPARE(first.size(), 30);

    // An hour ahead, so it cannot be mistaken for a time set by one of the loads.
    const QDateTime answered = QDateTime::currentDateTime().addSecs(3600);
    const jet4::DeviceList other = jet4::generatedDevices(12, 0x7F000101);
    QStringList expected = first;
    if (change == u"last seen") {
        m_table.Devices[4].LastSeen = answered;
    } else if (change == u"rewrite") {
        QVERIFY(fixture::writeDevices(path, other.connections, other.recorders));
        // Not compared for this change; the device count and the first address are checked
        // instead.
        expected.clear();
    } else if (change == u"replace") {
        const QString copy = m_dir.filePath(u"copy.mdb"_qs);
        QFile::remove(copy);
        QVERIFY(QFile::copy(path, copy));
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QDateTime modified = original.fileTime(QFileDevice::FileModificationTime);
        original.close();
        QFile replacement(copy);
        QVERIFY(replacement.open(QIODevice::ReadWrite));
        QVERIFY(replacement.setFileTime(modified, QFileDevice::FileModificationTime));
        replacement.close();
        // Uses the C function because QFile::rename() refuses to replace an existing file.
        QVERIFY(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()) == 0);
    } else if (change == u"chmod") {
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup));
    } else if (change == u"touch") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Set two hours back: a time that differs has to count as a change even when it is older
        // than the one seen before.
        QVERIFY(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime));
    } else if (change == u"remove") {
        QVERIFY(QFile::remove(path));
    } else if (change == u"table") {
        m_table.Devices[2].Name = u"renamed here"_qs;
    }

    const Outcome outcome = load(loader);
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.finishedCount, 1);
    QCOMPARE(readerRuns(), readerRunsAgain ? 2 : 1);
    // The reader was started and found no file, so the run is counted although the load failed;
    // there is no table content to compare after that.
    if (change == u"remove") {
        QVERIFY(!outcome.ok);
        return;
    }
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.errorNumbers, QList<int>{});
    if (change == u"rewrite") {
        QCOMPARE(m_table.Devices.size(), 12);
        QCOMPARE(m_table.Devices.first().Address, u"127.0.1.1"_qs);
    } else {
        QCOMPARE(describe(m_table), expected);
    }
    if (change == u"last seen")
        QCOMPARE(m_table.Devices[4].LastSeen, answered);

    // A third load of the same file: reused exactly when the second one could be trusted.
    if (change != u"nothing")
        return;
    QVERIFY(load(loader).ok);
    // Settled from the start, the file is read once for all three loads. Not settled, it is never
    // reused, and three loads make three runs.
    QCOMPARE(readerRuns(), readerRunsAgain ? 3 : 1);
}

void TestMdbDeviceLoader::reusedLoadReportsLikeAReaderLoad()
{
    const jet4::DeviceList list = jet4::generatedDevices(5, 0x7F000001);
    QVERIFY(fixture::writeDevices(fixture::databasePath(m_dir.path()), list.connections, list.recorders));
    QVERIFY(waitUntilSettled(fixture::databasePath(m_dir.path())));
    QVERIFY(m_environment.open(m_dir.path(), QString()).ok);
    MdbDeviceLoader loader(m_environment, m_table, fixture::readerPath());
    loader.setSettleMs(0);
    // This load runs the reader. The spies come after it, so their counts cover just the two
    // requests that follow.
    QVERIFY(load(loader).ok);

    QSignalSpy finished(&loader, &DeviceLoader::finished);
    QSignalSpy errors(&loader, &DeviceLoader::errorRaised);
    loader.load();
    // Loading until the next turn, as with the reader: a second request meanwhile is refused.
    QVERIFY(loader.isLoading());
    QCOMPARE(finished.count(), 0);
    loader.load();
    QVERIFY(finished.wait(10000));
    // Gives the refused request time to report as well, and a surplus signal time to show.
    QTest::qWait(20);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toInt(), errors::StillExecuting);
    // The accepted load reports first here and the refusal second, the reverse of
    // secondLoadWhileLoading(), where the first load is still held back by its reader.
    QCOMPARE(finished.at(0).first().toBool(), true);
    QCOMPARE(finished.at(1).first().toBool(), false);
    QVERIFY(!loader.isLoading());
    QCOMPARE(m_table.Devices.size(), 5);
}

// Supplies a main() with a QCoreApplication, whose event loop the loader and the spies need,
// without requiring a display. The moc include below belongs to it because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestMdbDeviceLoader)
#include "tst_mdbdeviceloader.moc"
