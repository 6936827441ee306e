/*
 * Feeds DeviceTableBuilder with hand-made query columns and rows and checks the DeviceTable it
 * fills. The builder works either in one call through build(), or step by step with setColumns()
 * and then addRow() for each record. A record whose address has a dot becomes an entry, with
 * LastSeen taken from the matching entry of the previous table or else from the clock. A failing
 * record ends the load, but the entries filled before it stay. SteppingClock gives each reading a
 * different time, so the tests can tell which entries were stamped and how often the clock was
 * read.
 */
#include "tabledescription.h"

#include "inventory/databaseerrors.h"
#include "inventory/devicetablebuilder.h"
#include "inventory/readerprotocol.h"

#include <QtTest>

using namespace inventory;
using namespace Qt::StringLiterals;
namespace proto = inventory::readerprotocol;
using fixture::describe;

namespace {

// The columns of the device query, as the reader announces them.
QList<QueryColumn> queryColumns(quint8 udpPortType = proto::TypeLong, quint8 machNoType = proto::TypeInteger)
{
    return {{QStringLiteral("Address"), proto::TypeText},
            {QStringLiteral("ID"), proto::TypeLong},
            {QStringLiteral("Name"), proto::TypeText},
            {QStringLiteral("UDP_Port"), udpPortType},
            {QStringLiteral("MachNo"), machNoType}};
}

QueryField field(const char *text)
{
    return text ? QueryField::value(QByteArray(text)) : QueryField::null();
}

// nullptr stands for Null.
QueryRow row(const char *address, const char *name, const char *udpPort, const char *machNo)
{
    return {field(address), field("1"), field(name), field(udpPort), field(machNo)};
}

// A clock that moves one second per reading, so that every reading can be told apart.
struct SteppingClock
{
    QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(8, 0));
    // The count is shared through a pointer, so that copies of the function made by clock()
    // advance the same number and the test can read it afterwards.
    std::shared_ptr<int> readings = std::make_shared<int>(0);
    DeviceTableBuilder::Clock clock() const
    {
        // Captures start and the pointer by copy, so the function still works after the
        // SteppingClock is gone, as with SteppingClock().clock(). The postfix increment makes the
        // first reading equal to start and the second one second later.
        return [start = start, readings = readings] { return start.addSecs((*readings)++); };
    }
};

} // namespace

class TestDeviceTableBuilder : public QObject
{
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void columnsFoundRegardlessOfCase();
    void missingColumnFails();
    void tableFullAt32767_data();
    void tableFullAt32767();
    void lastSeen_data();
    void lastSeen();
    void failedLoadKeepsClockOfFilledEntries();
};

void TestDeviceTableBuilder::rows_data()
{
    QTest::addColumn<QList<QueryRow>>("rows");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("error");

    QTest::newRow("no rows") << QList<QueryRow>{} << QStringList{} << 0;
    QTest::newRow("order kept") << QList<QueryRow>{row("127.0.0.3", "C", "5005", "3"),
                                                   row("127.0.0.1", "A", "5005", "1"),
                                                   row("127.0.0.2", "B", "5005", "2")}
                                << QStringList{u"127.0.0.3|C|3"_s, u"127.0.0.1|A|1"_s, u"127.0.0.2|B|2"_s}
                                << 0;
    // A record counts only if its address holds a dot. Three of the four fail that test and are
    // passed over without an error, leaving 127.0.0.9.
    QTest::newRow("address null, empty or without dot skipped")
        << QList<QueryRow>{row(nullptr, "N", "1", "1"), row("", "E", "1", "2"),
                           row("gatehouse", "H", "1", "3"), row("127.0.0.9", "ok", "1", "4")}
        << QStringList{u"127.0.0.9|ok|4"_s} << 0;
    QTest::newRow("host name with dot accepted")
        << QList<QueryRow>{row("gate.example", "G", "1", "5")} << QStringList{u"gate.example|G|5"_s} << 0;
    // The dot is the whole test: no host name or address syntax is checked, so even a single dot
    // passes.
    QTest::newRow("dot anywhere accepted")
        << QList<QueryRow>{row(".", "dot", "1", "6"), row("x.", "end", "1", "7")}
        << QStringList{u".|dot|6"_s, u"x.|end|7"_s} << 0;
    QTest::newRow("no accepted rows")
        << QList<QueryRow>{row("a", "A", "1", "1"), row(nullptr, "B", "1", "2")} << QStringList{} << 0;
    QTest::newRow("two recorders on one connection")
        << QList<QueryRow>{row("127.0.0.5", "Hall", "5005", "11"), row("127.0.0.5", "Hall", "5005", "12")}
        << QStringList{u"127.0.0.5|Hall|11"_s, u"127.0.0.5|Hall|12"_s} << 0;
    QTest::newRow("empty name accepted")
        << QList<QueryRow>{row("127.0.0.1", "", "1", "1")} << QStringList{u"127.0.0.1||1"_s} << 0;
    // The address is tested first. Were the other fields converted before that, their Nulls would
    // end the load with InvalidUseOfNull.
    QTest::newRow("skipped row is not converted")
        << QList<QueryRow>{row("nodot", nullptr, nullptr, nullptr), row("127.0.0.1", "A", "1", "1")}
        << QStringList{u"127.0.0.1|A|1"_s} << 0;
    QTest::newRow("null udp port keeps earlier entries")
        << QList<QueryRow>{row("127.0.0.1", "A", "1", "1"), row("127.0.0.2", "B", nullptr, "2"),
                           row("127.0.0.3", "C", "1", "3")}
        << QStringList{u"127.0.0.1|A|1"_s} << errors::InvalidUseOfNull;
    // 40000 exceeds 32767, the largest signed 16-bit value, and so overflows, while -1 in the next
    // row is in range.
    QTest::newRow("udp port out of range")
        << QList<QueryRow>{row("127.0.0.1", "A", "1", "1"), row("127.0.0.2", "B", "40000", "2")}
        << QStringList{u"127.0.0.1|A|1"_s} << errors::Overflow;
    QTest::newRow("negative udp port in range")
        << QList<QueryRow>{row("127.0.0.1", "A", "-1", "1")} << QStringList{u"127.0.0.1|A|1"_s} << 0;
    QTest::newRow("null name") << QList<QueryRow>{row("127.0.0.1", nullptr, "1", "1")} << QStringList{}
                               << errors::InvalidUseOfNull;
    QTest::newRow("null machine number")
        << QList<QueryRow>{row("127.0.0.1", "A", "1", "1"), row("127.0.0.2", "B", "1", nullptr)}
        << QStringList{u"127.0.0.1|A|1"_s} << errors::InvalidUseOfNull;
    QTest::newRow("machine number out of range")
        << QList<QueryRow>{row("127.0.0.1", "A", "1", "-40000")} << QStringList{} << errors::Overflow;
    // Three rows with two bad fields each fix the order of conversion by which error wins: port
    // 99999 beats the Null name, the Null name beats machine number 99999, and the Null port beats
    // it too. So the order is port, name, machine number.
    QTest::newRow("udp port fails before name")
        << QList<QueryRow>{row("127.0.0.1", nullptr, "99999", "1")} << QStringList{} << errors::Overflow;
    QTest::newRow("name fails before machine number")
        << QList<QueryRow>{row("127.0.0.1", nullptr, "1", "99999")} << QStringList{}
        << errors::InvalidUseOfNull;
    QTest::newRow("udp port null before machine number overflow")
        << QList<QueryRow>{row("127.0.0.1", "A", nullptr, "99999")} << QStringList{}
        << errors::InvalidUseOfNull;
}

void TestDeviceTableBuilder::rows()
{
    QFETCH(QList<QueryRow>, rows);
    QFETCH(QStringList, expected);
    QFETCH(int, error);

    DeviceTable previous;
    // This device appears in none of the data rows, so it must be absent from the result and
    // cannot lend its time to an entry.
    previous.Devices.append(
        {QStringLiteral("127.9.9.9"), QStringLiteral("old"), 9, QDateTime::currentDateTime()});
    SteppingClock clock;
    DeviceTable table;
    const DatabaseResult result =
        DeviceTableBuilder::build(queryColumns(), rows, previous, clock.clock(), &table);
    QCOMPARE(result.ok, error == 0);
    QCOMPARE(result.errorNumber, error);
    QCOMPARE(describe(table), expected);
    for (const DeviceEntry &entry : std::as_const(table.Devices))
        QVERIFY(entry.LastSeen >= clock.start);
}

void TestDeviceTableBuilder::columnsFoundRegardlessOfCase()
{
    QList<QueryColumn> columns = queryColumns();
    columns[0].name = QStringLiteral("ADDRESS");
    columns[2].name = QStringLiteral("name");
    columns[3].name = QStringLiteral("udp_port");
    columns[4].name = QStringLiteral("MACHNO");
    // A different column order must not matter either.
    std::swap(columns[0], columns[4]);
    // Column and cell move together: after the swaps index 0 is MACHNO with 7 and index 4 is
    // ADDRESS with 127.0.0.1. A builder that relied on fixed positions would take 7 for an
    // address.
    QueryRow r = row("127.0.0.1", "A", "5005", "7");
    std::swap(r[0], r[4]);
    DeviceTable table;
    const DatabaseResult result =
        DeviceTableBuilder::build(columns, {r}, {}, SteppingClock().clock(), &table);
    QVERIFY(result.ok);
    QCOMPARE(describe(table), QStringList{u"127.0.0.1|A|7"_s});
}

void TestDeviceTableBuilder::missingColumnFails()
{
    QList<QueryColumn> columns = queryColumns();
    columns[3].name = QStringLiteral("Port");
    DeviceTable table;
    const DatabaseResult result = DeviceTableBuilder::build(columns, {row("127.0.0.1", "A", "1", "1")}, {},
                                                            SteppingClock().clock(), &table);
    QVERIFY(!result.ok);
    QCOMPARE(result.errorNumber, errors::ItemNotFound);
    QCOMPARE(table.Devices.size(), 0);
    QCOMPARE(table.Devices.size(), 0);
}

void TestDeviceTableBuilder::tableFullAt32767_data()
{
    QTest::addColumn<int>("accepted");
    QTest::addColumn<int>("skippedBetween");
    QTest::newRow("32767 accepted") << 32767 << 0;
    QTest::newRow("32768 accepted") << 32768 << 0;
    QTest::newRow("32767 accepted among skipped rows") << 32767 << 3;
    QTest::newRow("32769 accepted") << 32769 << 0;
}

void TestDeviceTableBuilder::tableFullAt32767()
{
    QFETCH(int, accepted);
    QFETCH(int, skippedBetween);

    DeviceTableBuilder builder({}, SteppingClock().clock());
    QVERIFY(builder.setColumns(queryColumns()).ok);
    DatabaseResult result;
    int rowsAdded = 0;
    for (int i = 0; i < accepted && result.ok; ++i) {
        // Splits i into two address parts below 256, so each of these rows has an address of its
        // own: i = 300 gives 127.0.1.44.
        const QByteArray address = "127.0." + QByteArray::number(i / 256) + '.' + QByteArray::number(i % 256);
        result = builder.addRow(row(address.constData(), "D", "5005", "1"));
        // Counts the failing call as well, which is why 32768 and not 32767 is expected when the
        // table overflows.
        ++rowsAdded;
        // These rows have no dot in the address. At three per accepted row they bring the calls to
        // well over 100000, yet the limit counts stored entries only.
        for (int s = 0; s < skippedBetween && result.ok; ++s)
            result = builder.addRow(row("skipped", "S", "1", "1"));
    }
    const bool fits = accepted <= 32767;
    QCOMPARE(result.ok, fits);
    // The load stops at the first row that does not fit.
    QCOMPARE(rowsAdded, fits ? accepted : 32768);
    if (!fits) {
        QCOMPARE(result.errorNumber, errors::Overflow);
        QCOMPARE(result.description, QStringLiteral("Overflow"));
    }
    QCOMPARE(builder.table().Devices.size(), std::min(accepted, 32767));
    QCOMPARE(int(builder.table().Devices.size()), std::min(accepted, 32767));
    // The last entry stored is the one for i = 32766 in all cases: 32766 / 256 is 127 and the
    // remainder is 254. The row that overflowed left no entry behind.
    QCOMPARE(builder.table().Devices.last().Address, QStringLiteral("127.0.127.254"));
}

void TestDeviceTableBuilder::lastSeen_data()
{
    QTest::addColumn<QStringList>("previous"); // "address|machNo|minutes before the load"
    QTest::addColumn<QList<QueryRow>>("rows");
    QTest::addColumn<QList<int>>("expected"); // minutes before the load, or -1 = the clock's reading

    QTest::newRow("first load") << QStringList{} << QList<QueryRow>{row("127.0.0.1", "A", "1", "1")}
                                << QList<int>{-1};
    QTest::newRow("same device keeps its time")
        << QStringList{u"127.0.0.1|1|30"_s, u"127.0.0.2|2|20"_s}
        << QList<QueryRow>{row("127.0.0.2", "B", "1", "2"), row("127.0.0.1", "A", "1", "1")}
        << QList<int>{20, 30};
    QTest::newRow("new device gets load time")
        << QStringList{u"127.0.0.1|1|30"_s}
        << QList<QueryRow>{row("127.0.0.1", "A", "1", "1"), row("127.0.0.3", "C", "1", "3")}
        << QList<int>{30, -1};
    QTest::newRow("other machine number is another device")
        << QStringList{u"127.0.0.1|1|30"_s} << QList<QueryRow>{row("127.0.0.1", "A", "1", "2")}
        << QList<int>{-1};
    QTest::newRow("other address is another device")
        << QStringList{u"127.0.0.1|1|30"_s} << QList<QueryRow>{row("127.0.0.10", "A", "1", "1")}
        << QList<int>{-1};
    QTest::newRow("renamed device keeps its time")
        << QStringList{u"127.0.0.1|1|30"_s} << QList<QueryRow>{row("127.0.0.1", "Renamed", "1", "1")}
        << QList<int>{30};
    // Each earlier entry can be used once. Three equal records meet two earlier entries, so they
    // get 30, then 10, and the third counts as new.
    QTest::newRow("duplicates pair up in order")
        << QStringList{u"127.0.0.1|1|30"_s, u"127.0.0.1|1|10"_s}
        << QList<QueryRow>{row("127.0.0.1", "A", "1", "1"), row("127.0.0.1", "A", "1", "1"),
                           row("127.0.0.1", "A", "1", "1")}
        << QList<int>{30, 10, -1};
    QTest::newRow("same devices in the same order keep their times")
        << QStringList{u"127.0.0.1|1|30"_s, u"127.0.0.2|2|20"_s, u"127.0.0.1|1|10"_s}
        << QList<QueryRow>{row("127.0.0.1", "A", "1", "1"), row("127.0.0.2", "B", "1", "2"),
                           row("127.0.0.1", "A", "1", "1")}
        << QList<int>{30, 20, 10};
    QTest::newRow("order changes after an equal start")
        << QStringList{u"127.0.0.1|1|30"_s, u"127.0.0.2|2|20"_s, u"127.0.0.1|1|10"_s, u"127.0.0.3|3|5"_s}
        << QList<QueryRow>{row("127.0.0.1", "A", "1", "1"), row("127.0.0.2", "B", "1", "2"),
                           row("127.0.0.4", "D", "1", "4"), row("127.0.0.1", "A", "1", "1"),
                           row("127.0.0.1", "A", "1", "1"), row("127.0.0.3", "C", "1", "3")}
        << QList<int>{30, 20, -1, 10, -1, 5};
    // The third device moves up to index 1 and must bring its own 10, not take the 20 of the
    // device that stood there.
    QTest::newRow("a device taken out of the middle")
        << QStringList{u"127.0.0.1|1|30"_s, u"127.0.0.2|2|20"_s, u"127.0.0.3|3|10"_s}
        << QList<QueryRow>{row("127.0.0.1", "A", "1", "1"), row("127.0.0.3", "C", "1", "3")}
        << QList<int>{30, 10};
}

void TestDeviceTableBuilder::lastSeen()
{
    QFETCH(QStringList, previous);
    QFETCH(QList<QueryRow>, rows);
    QFETCH(QList<int>, expected);

    SteppingClock clock;
    DeviceTable old;
    for (const QString &line : std::as_const(previous)) {
        const QStringList parts = line.split(u'|');
        old.Devices.append({parts[0], QStringLiteral("old"), qint16(parts[1].toInt()),
                            clock.start.addSecs(-60 * parts[2].toInt())});
    }

    DeviceTable table;
    QVERIFY(DeviceTableBuilder::build(queryColumns(), rows, old, clock.clock(), &table).ok);
    QCOMPARE(table.Devices.size(), expected.size());
    int readingsUsed = 0;
    for (int i = 0; i < expected.size(); ++i) {
        // readingsUsed moves on only for entries marked -1, so the first new entry has to hold the
        // first reading, the second the next. For 30, 20, -1, 10, -1, 5 the third entry is start
        // and the fifth is start plus one second.
        const QDateTime want =
            expected[i] < 0 ? clock.start.addSecs(readingsUsed++) : clock.start.addSecs(-60 * expected[i]);
        QCOMPARE(table.Devices[i].LastSeen, want);
    }
    // Shows that the clock is left alone for entries that keep an earlier time.
    QCOMPARE(*clock.readings, readingsUsed);
}

void TestDeviceTableBuilder::failedLoadKeepsClockOfFilledEntries()
{
    SteppingClock clock;
    DeviceTable table;
    const DatabaseResult result =
        DeviceTableBuilder::build(queryColumns(),
                                  {row("127.0.0.1", "A", "1", "1"), row("127.0.0.2", "B", "1", "2"),
                                   row("127.0.0.3", "C", "1", nullptr)},
                                  {}, clock.clock(), &table);
    QCOMPARE(result.errorNumber, errors::InvalidUseOfNull);
    QCOMPARE(table.Devices.size(), 2);
    QCOMPARE(table.Devices[0].LastSeen, clock.start);
    QCOMPARE(table.Devices[1].LastSeen, clock.start.addSecs(1));
}

QTEST_APPLESS_MAIN(TestDeviceTableBuilder)
#include "tst_devicetablebuilder.moc"
