/*
 * Exercises HistoryStore against real SQLite files, with a temporary folder that init() renews
 * before each test. Sweeps built with batch(), echo() and change() go in through write() and are
 * read back as hourly figures, outages, answering spells and holds. Several tests close the store
 * by leaving a block and open a second one on the same path, which stands for a restart. Where the
 * store's own calls cannot show a detail, sql() and sqlValue() query the tables directly, and
 * HistoryReader gives a second view. Other tests first prepare an old, newer or damaged file and
 * check what open() makes of it.
 */
#include "historyfixture.h"

#include "common/owneronlycheck.h"

#include "history/historyreader.h"
#include "history/historyschema.h"
#include "history/historystore.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace history;
using namespace historytest;

class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void identityIsAddressAndMachNo();
    void hoursAcrossHourBoundaries();
    void completeHoursMoveInSlices();
    void openOutageSurvivesRestart();
    void answeringSinceForRestart();
    void outagesOverlappingRange_data();
    void outagesOverlappingRange();
    void newFile_data();
    void newFile();
    void upgradeFromVersion1();
    void upgradeIsAllOrNothing();
    void newerFormatLeftAlone();
    void damagedFileMovedAside_data();
    void damagedFileMovedAside();
    void pruneKeepsRecentEntries();
    void readerSeesWhatTheStoreWrote();
    void holdsSurviveRestart_data();
    void holdsSurviveRestart();

private:
    // Needs the folder made by init(); the file itself does not exist until a test or the store
    // creates it.
    QString path() const { return m_dir->filePath(QStringLiteral("history.sqlite")); }

    std::optional<QTemporaryDir> m_dir;
};

namespace {

// The three last figures are the shortest, average and longest answer time; the average is a whole
// number with its fraction cut off, so 12 and 31 give 21.
HourFigures hour(const QDateTime &start, int sent, int answered, int min, int avg, int max)
{
    return HourFigures{start, sent, answered, min, avg, max};
}

// hoursSince() lists the devices in no particular order.
QHash<DeviceKey, QList<HourFigures>> byDevice(const QList<DeviceHours> &devices)
{
    // A device listed twice would keep just its later list here, because insert() replaces the
    // value of a key that is already present.
    QHash<DeviceKey, QList<HourFigures>> result;
    for (const DeviceHours &device : devices)
        result.insert(device.key, device.hours);
    return result;
}

// Reduces outages to their start times in the order given, so that a data row can name what it
// expects as "09:00" and a comparison also checks the order.
QStringList starts(const QList<Outage> &outages)
{
    QStringList result;
    for (const Outage &outage : outages)
        result << outage.start.toString(QStringLiteral("HH:mm"));
    return result;
}

// A version 1 file as the first agents with history wrote it: no "reported" mark, no index.
QStringList version1File(qint64 hour9, qint64 nine, qint64 nineThirty, qint64 eleven)
{
    // The first parameter counts hours since the epoch, the other three count seconds. The table
    // keeps the sum of the answer times and not their average: 590 over 118 answers and 600 over
    // 120 both read back as 5. The version mark comes last, and upgradeIsAllOrNothing() relies on
    // that when it inserts a statement before it.
    return {
        QStringLiteral(
            "CREATE TABLE device(id INTEGER PRIMARY KEY, address TEXT NOT NULL, machno INTEGER NOT NULL, "
            "name TEXT, UNIQUE(address, machno))"),
        QStringLiteral(
            "CREATE TABLE outage(device_id INTEGER NOT NULL, start INTEGER NOT NULL, \"end\" INTEGER)"),
        QStringLiteral(
            "CREATE TABLE hourly(device_id INTEGER NOT NULL, hour INTEGER NOT NULL, sent INTEGER NOT NULL, "
            "answered INTEGER NOT NULL, rtt_min INTEGER, rtt_sum INTEGER NOT NULL DEFAULT 0, "
            "rtt_max INTEGER, PRIMARY KEY(device_id, hour)) WITHOUT ROWID"),
        QStringLiteral(
            "INSERT INTO device VALUES(1, '127.0.0.40', 1, 'Old gate'), (2, '127.0.0.41', 2, 'Old hall')"),
        QStringLiteral("INSERT INTO hourly VALUES(1, %1, 120, 118, 3, 590, 9), (1, %2, 120, 120, 4, 600, 8)")
            .arg(hour9)
            .arg(hour9 + 1),
        QStringLiteral("INSERT INTO outage VALUES(2, %1, %2), (2, %3, NULL)")
            .arg(nine)
            .arg(nineThirty)
            .arg(eleven),
        QStringLiteral("PRAGMA user_version = 1"),
    };
}

} // namespace

void TestHistoryStore::init()
{
    // There is no cleanup() in this class: emplace() destroys the folder of the previous test or
    // data row before it makes a new one. Stores and readers are locals of the tests, so they are
    // closed by then.
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

void TestHistoryStore::roundTrip_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("machNo");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << QStringLiteral("127.0.0.10") << 1 << QStringLiteral("Gate 1");
    QTest::newRow("quotes") << QStringLiteral("127.0.0.11") << 2 << QStringLiteral("O'Brien's \"main\" gate");
    QTest::newRow("commas") << QStringLiteral("127.0.0.12") << 3 << QStringLiteral("Hall A, left; right,");
    QTest::newRow("line breaks") << QStringLiteral("127.0.0.13") << 4
                                 << QStringLiteral("Line one\r\nline two\nthree");
    QTest::newRow("non-ASCII") << QStringLiteral("127.0.0.14") << 5
                               << QStringLiteral("Zürich Süd – Tor ß 東京 \U0001F600");
    // Pasted into a statement unescaped, this name would end the string literal and drop the
    // table; it has to come back as plain text.
    QTest::newRow("SQL text") << QStringLiteral("127.0.0.15") << 6
                              << QStringLiteral("x'); DROP TABLE device; --");
    QTest::newRow("empty name") << QStringLiteral("127.0.0.16") << 7 << QString();
    // MachNo is signed: -3 must survive the trip, and the next row takes 32767, the upper limit of
    // the qint16 that roundTrip() casts to.
    QTest::newRow("host name, negative MachNo")
        << QStringLiteral("recorder-7.site.test") << -3 << QStringLiteral("Pförtner");
    QTest::newRow("IPv6, largest MachNo")
        << QStringLiteral("::1") << 32767 << QStringLiteral("Loopback \"v6\"");
}

// Writes three sweeps, reopens the file and expects the same hour from the store's two queries and
// from the reader, for each odd address or name in the data rows.
void TestHistoryStore::roundTrip()
{
    QFETCH(QString, address);
    QFETCH(int, machNo);
    QFETCH(QString, name);
    const DeviceKey key{address, qint16(machNo)};
    const QDateTime nine = utc(2025, 3, 10, 9);
    {
        // The block ends before the second store opens, so what is read below comes from the file
        // and not from the memory of the store that wrote it.
        HistoryStore store(QStringLiteral("write"));
        QVERIFY(store.open(path()).ok);
        QVERIFY(store.write(batch(nine.addSecs(60), {echo(key, name, true, 12, nine.addSecs(60))})));
        QVERIFY(store.write(batch(nine.addSecs(120), {echo(key, name, false, 0, nine.addSecs(120))})));
        QVERIFY(store.write(batch(nine.addSecs(180), {echo(key, name, true, 31, nine.addSecs(180))})));
    }
    // A new store on the file, as after a restart.
    HistoryStore store(QStringLiteral("read"));
    QVERIFY(store.open(path()).ok);
    // Three echoes were sent and two answered. The average is (12 + 31) / 2 = 21 in whole numbers;
    // the unanswered echo passes 0 as its time, which must lower neither the average nor the
    // shortest time.
    const QList<HourFigures> expected{hour(nine, 3, 2, 12, 21, 31)};
    // A range up to 09:59:59 still means the single hour of nine; the reader below is asked for
    // nine to nine and must give the same hour.
    QCOMPARE(store.hours(key, nine, nine.addSecs(3599)), expected);
    const QList<DeviceHours> recent = store.hoursSince(nine);
    QCOMPARE(recent.size(), 1);
    QCOMPARE(recent.first().key, key);
    QCOMPARE(recent.first().hours, expected);
    // The hourly figures carry no name, so the name is read from the device table itself. Exactly
    // one row also shows that three sweeps did not add the device three times.
    QCOMPARE(sql(path(), {QStringLiteral("SELECT name FROM device")}), QVariantList{name});

    HistoryReader reader;
    QVERIFY2(reader.open(path()), qPrintable(reader.errorText()));
    QCOMPARE(reader.hours(key, nine, nine), expected);
}

void TestHistoryStore::identityIsAddressAndMachNo()
{
    // Two devices share an address and differ in MachNo, while the third address is the beginning
    // of the other two. A lookup by address alone or by its leading part would mix their figures.
    const DeviceKey gate1{QStringLiteral("127.0.0.20"), 1};
    const DeviceKey gate2{QStringLiteral("127.0.0.20"), 2};
    const DeviceKey prefix{QStringLiteral("127.0.0.2"), 1};
    const QDateTime ten = utc(2025, 3, 10, 10);
    {
        HistoryStore store(QStringLiteral("identity"));
        QVERIFY(store.open(path()).ok);
        QVERIFY(store.write(batch(ten.addSecs(300),
                                  {echo(gate1, QStringLiteral("Gate"), true, 5, ten.addSecs(300)),
                                   echo(gate2, QStringLiteral("Gate"), false, 0, ten.addSecs(300)),
                                   echo(prefix, QStringLiteral("Other"), true, 7, ten.addSecs(300))},
                                  {change(gate2, OutageChange::Kind::Opened, ten.addSecs(300))})));
        // Renamed between two sweeps: still the same device.
        QVERIFY(store.write(batch(ten.addSecs(600),
                                  {echo(gate1, QStringLiteral("Gate North"), true, 9, ten.addSecs(600)),
                                   echo(gate2, QStringLiteral("Gate"), true, 4, ten.addSecs(600)),
                                   echo(prefix, QStringLiteral("Other"), true, 7, ten.addSecs(600))},
                                  {change(gate2, OutageChange::Kind::Closed, ten.addSecs(600))})));
    }
    HistoryStore store(QStringLiteral("identity-again"));
    QVERIFY(store.open(path()).ok);
    // This sweep falls at 11:05, so the reopened store has to find the existing device row and add
    // a second hour to it.
    QVERIFY(store.write(
        batch(ten.addSecs(3900), {echo(gate1, QStringLiteral("Gate North"), true, 11, ten.addSecs(3900))})));

    const QDateTime eleven = ten.addSecs(3600);
    // The ten o'clock hour joins the echoes before and after the renaming: 5 and 9 average 7. The
    // echo of 11 after the restart stands alone in the next hour.
    QCOMPARE(store.hours(gate1, ten, eleven),
             (QList<HourFigures>{hour(ten, 2, 2, 5, 7, 9), hour(eleven, 1, 1, 11, 11, 11)}));
    // The unanswered echo at 10:05 counts as sent, the answered one at 10:10 gives all three
    // times, hence 2 sent, 1 answered and 4, 4, 4.
    QCOMPARE(store.hours(gate2, ten, eleven), QList<HourFigures>{hour(ten, 2, 1, 4, 4, 4)});
    QCOMPARE(store.hours(prefix, ten, eleven), QList<HourFigures>{hour(ten, 2, 2, 7, 7, 7)});
    QCOMPARE(store.outages(gate2, ten, eleven).size(), 1);
    // The outage was opened for MachNo 2, so the device with MachNo 1 at the same address must
    // show none.
    QVERIFY(store.outages(gate1, ten, eleven).isEmpty());
    // Three keys were used, so three rows: neither the new name nor the reopening may add another.
    QCOMPARE(sqlValue(path(), QStringLiteral("SELECT count(*) FROM device")).toInt(), 3);
    // The row keeps its identity and takes the name of the latest sweep.
    QCOMPARE(sqlValue(path(),
                      QStringLiteral("SELECT name FROM device WHERE address = '127.0.0.20' AND machno = 1"))
                 .toString(),
             QStringLiteral("Gate North"));
}

// Feeds echoes that are early, late or without a time and checks that each lands in the right
// hour, first within one store and then across a restart.
void TestHistoryStore::hoursAcrossHourBoundaries()
{
    const DeviceKey a{QStringLiteral("127.0.0.30"), 1};
    const DeviceKey b{QStringLiteral("127.0.0.31"), 1};
    const QString name = QStringLiteral("Recorder");
    const QDateTime nine = utc(2025, 3, 10, 9), ten = nine.addSecs(3600), eleven = ten.addSecs(3600);
    {
        HistoryStore store(QStringLiteral("hours"));
        QVERIFY(store.open(path()).ok);
        // A sweep that runs over the full hour: its echoes count in the hour they were sent in.
        QVERIFY(store.write(batch(ten.addSecs(10), {echo(a, name, true, 10, ten.addSecs(-10)),
                                                    echo(b, name, true, 20, ten.addSecs(5))})));
        // Sent at 10:00:40, this echo must not be joined with the one of 09:59:50, although the
        // sweep before it carried both hours.
        QVERIFY(store.write(batch(ten.addSecs(40), {echo(a, name, true, 30, ten.addSecs(40)),
                                                    echo(b, name, true, 40, ten.addSecs(40))})));
        // An echo without its own time counts at the end of its sweep.
        QVERIFY(store.write(batch(ten.addSecs(1800), {echo(a, name, false, 0, QDateTime())})));
        // The clock was put back: the echo joins an hour that is complete already.
        QVERIFY(store.write(batch(nine.addSecs(2400), {echo(a, name, true, 50, nine.addSecs(2400))})));
        // Starts the eleven o'clock hour, so ten becomes a complete hour before the queries below
        // look at it.
        QVERIFY(store.write(batch(eleven.addSecs(30), {echo(a, name, true, 60, eleven.addSecs(30))})));

        // Nine holds 10 from 09:59:50 and 50 from 09:40, average 30. Ten holds 30 from 10:00:40
        // and the unanswered echo without a time, which its sweep puts at 10:30, so 2 sent, 1
        // answered.
        const QList<HourFigures> expectedA{hour(nine, 2, 2, 10, 30, 50), hour(ten, 2, 1, 30, 30, 30),
                                           hour(eleven, 1, 1, 60, 60, 60)};
        QCOMPARE(store.hours(a, nine, eleven), expectedA);
        // Both ends of the range name the same hour, and that hour is included.
        QCOMPARE(store.hours(a, ten, ten), QList<HourFigures>{expectedA.at(1)});
        // Nothing was sent to this device between nine and ten, and such an hour is left out of
        // the list instead of appearing with zeros.
        QCOMPARE(store.hours(b, nine, eleven), QList<HourFigures>{hour(ten, 2, 2, 20, 30, 40)});
        // A start of 09:20 lies inside the nine o'clock hour, and that hour is returned whole.
        const QHash<DeviceKey, QList<HourFigures>> all = byDevice(store.hoursSince(nine.addSecs(1200)));
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.value(a), expectedA);
        QCOMPARE(all.value(b), QList<HourFigures>{hour(ten, 2, 2, 20, 30, 40)});
        // One second past ten still includes the ten o'clock hour; mid(1) drops just the hour of
        // nine from the expected list.
        QCOMPARE(byDevice(store.hoursSince(ten.addSecs(1))).value(a), expectedA.mid(1));
    }
    // After a restart the hours go on where they were, also for late echoes.
    HistoryStore store(QStringLiteral("hours-again"));
    QVERIFY(store.open(path()).ok);
    // The hour of eleven already has one echo of 60 from before the restart; this 80 must join it
    // and not replace it.
    QVERIFY(store.write(batch(eleven.addSecs(600), {echo(a, name, true, 80, eleven.addSecs(600))})));
    // Goes back to 10:20 after an echo of 11:10 was written, so it belongs to an hour that is
    // already complete.
    QVERIFY(store.write(batch(ten.addSecs(1200), {echo(a, name, true, 2, ten.addSecs(1200))})));
    // At 12:01:40 a further hour begins, which makes eleven complete as well.
    QVERIFY(store.write(batch(eleven.addSecs(3700), {echo(a, name, true, 1, eleven.addSecs(3700))})));
    // Ten now has 3 sent and 2 answered with (30 + 2) / 2 = 16 and a new shortest time of 2.
    // Eleven averages 60 and 80 to 70, and nine stays as it was.
    QCOMPARE(store.hours(a, nine, eleven.addSecs(3600)),
             (QList<HourFigures>{hour(nine, 2, 2, 10, 30, 50), hour(ten, 3, 2, 2, 16, 30),
                                 hour(eleven, 2, 2, 60, 70, 80), hour(eleven.addSecs(3600), 1, 1, 1, 1, 1)}));
}

// Checks that an hour reads the same whether a device's figures still wait in hourly_current or
// have moved to hourly, also for late echoes and after a restart.
void TestHistoryStore::completeHoursMoveInSlices()
{
    // More devices than a sweep moves the complete hours of, so that for a while some devices'
    // last hours are still waiting among the hours being counted while others' have moved.
    constexpr int Devices = 9000;
    const QDateTime seven = utc(2025, 3, 10, 7), eight = seven.addSecs(3600), nine = eight.addSecs(3600),
                    ten = nine.addSecs(3600);
    const QString name = QStringLiteral("Recorder");
    const auto key = [](int n) {
        return DeviceKey{QStringLiteral("127.0.%1.%2").arg(n / 250).arg(n % 250 + 1), 1};
    };
    // Samples from both ends and the middle of the fleet, so that devices whose hours move at
    // different times are covered.
    const DeviceKey first = key(0), middle = key(Devices / 2), last = key(Devices - 1);
    // "<hours waiting before the given one> <hours in both tables>"
    const auto waitingAndDoubled = [this](const QDateTime &before) {
        // The hour column counts hours since the epoch, hence the division by 3600. The second
        // number has to stay 0, because a device's hour kept in both tables would have two sets of
        // figures. A query that returns no row yields an empty string, which passes none of the
        // checks below.
        return sql(path(),
                   {QStringLiteral("SELECT (SELECT count(*) FROM hourly_current WHERE hour < %1) || ' ' || "
                                   "(SELECT count(*) FROM hourly h JOIN hourly_current c "
                                   "USING (device_id, hour))")
                        .arg(before.toSecsSinceEpoch() / 3600)})
            .value(0)
            .toString();
    };
    {
        HistoryStore store(QStringLiteral("slices"));
        QVERIFY(store.open(path()).ok);
        // Gives each device one echo of 7 at 07:30. The next sweep is at 09:30, so it finds 9000
        // complete hours to move at once.
        QVERIFY(store.write(fleetSweep(Devices, seven.addSecs(1800), 7)));
        QVERIFY(store.write(fleetSweep(Devices, nine.addSecs(1800), 9)));
        // An echo to the last device taken at 08:45 by a clock that was put back.
        QVERIFY(store.write(batch(nine.addSecs(2100), {echo(last, name, true, 8, eight.addSecs(2700))})));
        // Only the last device has an hour at eight, from the echo dated 08:45; its other hours
        // come from the two fleet sweeps.
        const QList<HourFigures> expectedLast{hour(seven, 1, 1, 7, 7, 7), hour(eight, 1, 1, 8, 8, 8),
                                              hour(nine, 1, 1, 9, 9, 9)};
        QCOMPARE(store.hours(last, seven, ten), expectedLast);
        const QHash<DeviceKey, QList<HourFigures>> all = byDevice(store.hoursSince(seven));
        // No device may drop out of the result, whether its seven o'clock hour has moved or is
        // still waiting.
        QCOMPARE(all.size(), Devices);
        QCOMPARE(all.value(last), expectedLast);
        // No echo to this device was dated between eight and nine, so its list goes from seven
        // straight to nine.
        QCOMPARE(all.value(first),
                 (QList<HourFigures>{hour(seven, 1, 1, 7, 7, 7), hour(nine, 1, 1, 9, 9, 9)}));
        // Something must still wait and nothing may be doubled: "0 0" would mean that the move was
        // done in one go. The space in " 0" matters, as without it a doubled count of 10 would
        // pass too.
        const QString state = waitingAndDoubled(nine);
        QVERIFY2(state != QLatin1String("0 0") && state.endsWith(QLatin1String(" 0")), qPrintable(state));
    }
    // A restart while hours are still waiting; then late echoes for a waiting and a moved hour.
    HistoryStore store(QStringLiteral("slices-again"));
    QVERIFY(store.open(path()).ok);
    // Both echoes are dated 07:45 but arrive with a sweep of 09:40, two hours after the hour they
    // belong to.
    QVERIFY(store.write(batch(nine.addSecs(2400), {echo(last, name, true, 1, seven.addSecs(2700)),
                                                   echo(first, name, true, 1, seven.addSecs(2700))})));
    // The 7 from the fleet sweep and the late 1 give 2 sent, 2 answered and an average of 8 / 2 =
    // 4. The next check expects the same from the first device.
    QCOMPARE(store.hours(last, seven, seven), QList<HourFigures>{hour(seven, 2, 2, 1, 4, 7)});
    QCOMPARE(store.hours(first, seven, seven), QList<HourFigures>{hour(seven, 2, 2, 1, 4, 7)});
    // Adding a late echo must not create a second entry for an hour that the other table holds.
    QVERIFY(waitingAndDoubled(nine).endsWith(QLatin1String(" 0")));
    // The next hour's sweeps move what still waits, a slice of devices each.
    constexpr int Sweeps = 20;
    // The sweeps run from 10:01 to 10:20. With the first of them the hour of nine is complete too,
    // so it has to move along with what was left over.
    for (int minute = 1; minute <= Sweeps; ++minute)
        QVERIFY(store.write(fleetSweep(Devices, ten.addSecs(60 * minute), 10)));
    // Twenty sweeps must be enough to clear the hours before ten for the whole fleet; a smaller
    // slice in the store could make this check fail.
    QCOMPARE(waitingAndDoubled(ten), QStringLiteral("0 0"));
    // The late echo and the hour of eight are still there after the move, and ten counts one echo
    // of 10 for each of the 20 sweeps.
    const QList<HourFigures> expectedLast{hour(seven, 2, 2, 1, 4, 7), hour(eight, 1, 1, 8, 8, 8),
                                          hour(nine, 1, 1, 9, 9, 9), hour(ten, Sweeps, Sweeps, 10, 10, 10)};
    QCOMPARE(store.hours(last, seven, ten), expectedLast);
    QCOMPARE(store.hours(first, seven, ten),
             (QList<HourFigures>{hour(seven, 2, 2, 1, 4, 7), hour(nine, 1, 1, 9, 9, 9),
                                 hour(ten, Sweeps, Sweeps, 10, 10, 10)}));
    // This device got no late echo, so its hour of seven still shows the single 7 and not the
    // figures of its neighbours.
    QCOMPARE(store.hours(middle, seven, ten),
             (QList<HourFigures>{hour(seven, 1, 1, 7, 7, 7), hour(nine, 1, 1, 9, 9, 9),
                                 hour(ten, Sweeps, Sweeps, 10, 10, 10)}));
    QCOMPARE(byDevice(store.hoursSince(seven)).value(last), expectedLast);
}

// Follows one long outage and one short one through a restart and checks that repeated or stray
// changes do not disturb the stored outages.
void TestHistoryStore::openOutageSurvivesRestart()
{
    const DeviceKey silent{QStringLiteral("127.0.0.50"), 1};
    const DeviceKey brief{QStringLiteral("127.0.0.51"), 1};
    const QString name = QStringLiteral("Recorder");
    const QDateTime nine = utc(2025, 3, 10, 9);
    {
        HistoryStore store(QStringLiteral("before-restart"));
        QVERIFY(store.open(path()).ok);
        // The change is dated 09:00 and the sweep 09:00:30; the outage must start at the time of
        // the change.
        QVERIFY(store.write(batch(nine.addSecs(30), {echo(silent, name, false, 0, nine.addSecs(30))},
                                  {change(silent, OutageChange::Kind::Opened, nine)})));
        // A batch may carry changes without any echo, as this report of the outage at 09:15 does.
        QVERIFY(store.write(
            batch(nine.addSecs(900), {}, {change(silent, OutageChange::Kind::Reported, nine.addSecs(900))})));
        // Opened at 09:30 and closed at 09:45 in a single batch, so the changes have to be applied
        // in the order of the list.
        QVERIFY(store.write(batch(nine.addSecs(2700), {},
                                  {change(brief, OutageChange::Kind::Opened, nine.addSecs(1800)),
                                   change(brief, OutageChange::Kind::Closed, nine.addSecs(2700))})));
    }
    HistoryStore store(QStringLiteral("after-restart"));
    QVERIFY(store.open(path()).ok);
    // The closed outage of the other device is not listed. The true is the reported mark, which
    // must have been stored for it to outlast the restart.
    QCOMPARE(store.openOutages(), QList<OpenOutage>{(OpenOutage{silent, nine, true})});

    // Seen silent again after the restart: the outage that is open keeps its start.
    QVERIFY(store.write(
        batch(nine.addSecs(3600), {}, {change(silent, OutageChange::Kind::Opened, nine.addSecs(3600))})));
    QCOMPARE(store.openOutages(), QList<OpenOutage>{(OpenOutage{silent, nine, true})});
    // Closes at 10:30 the outage that began at 09:00, not one that began with the repeated opening
    // at 10:00.
    QVERIFY(store.write(
        batch(nine.addSecs(5400), {}, {change(silent, OutageChange::Kind::Closed, nine.addSecs(5400))})));
    QVERIFY(store.openOutages().isEmpty());
    // A report or a close without an open outage changes nothing.
    QVERIFY(store.write(batch(nine.addSecs(5500), {},
                              {change(silent, OutageChange::Kind::Reported, nine.addSecs(5500)),
                               change(silent, OutageChange::Kind::Closed, nine.addSecs(5500))})));
    QVERIFY(store.write(
        batch(nine.addSecs(7200), {}, {change(silent, OutageChange::Kind::Opened, nine.addSecs(7200))})));

    // The first outage still ends at 10:30 although a second close came at 10:31:40. The one from
    // 11:00 has no end, shown by a null QDateTime, and starts unreported: the stray report must
    // not carry over.
    QCOMPARE(store.outages(silent, nine.addSecs(-3600), nine.addSecs(4 * 3600)),
             (QList<Outage>{Outage{nine, nine.addSecs(5400), true},
                            Outage{nine.addSecs(7200), QDateTime(), false}}));
    QCOMPARE(store.outages(brief, nine, nine.addSecs(3600)),
             QList<Outage>{(Outage{nine.addSecs(1800), nine.addSecs(2700), false})});
    QCOMPARE(store.openOutages(), QList<OpenOutage>{(OpenOutage{silent, nine.addSecs(7200), false})});
}

// Covers three cases: no outage so far, a last outage that was closed, and one still open. In the
// result the last member is true for the spell taken from the first counted hour and false for the
// one that begins with a recorded close.
void TestHistoryStore::answeringSinceForRestart()
{
    const DeviceKey steady{QStringLiteral("127.0.0.60"), 1};
    const DeviceKey recovered{QStringLiteral("127.0.0.61"), 1};
    const DeviceKey down{QStringLiteral("127.0.0.62"), 1};
    const QString name = QStringLiteral("Recorder");
    const QDateTime nine = utc(2025, 3, 10, 9);
    HistoryStore store(QStringLiteral("answering-since"));
    QVERIFY(store.open(path()).ok);
    // A new file has no devices and therefore no spells, and the query must cope with empty
    // tables.
    QVERIFY(store.answeringSince().isEmpty());
    // The sweep is at 09:20, but the spell of the steady device is expected from 09:00, since
    // hourly figures keep the hour and not the minute.
    QVERIFY(store.write(batch(nine.addSecs(1200),
                              {echo(steady, name, true, 3, nine.addSecs(1200)),
                               echo(recovered, name, false, 0, nine.addSecs(1200)),
                               echo(down, name, false, 0, nine.addSecs(1200))},
                              {change(recovered, OutageChange::Kind::Opened, nine.addSecs(1200)),
                               change(down, OutageChange::Kind::Opened, nine.addSecs(1200))})));
    // Hours later: the first hours have moved out of the hour being counted.
    const QDateTime later = nine.addSecs(3 * 3600 + 60);
    // Closed at 11:00, opened at 11:05 and closed again at 12:01. The spell must start with the
    // last close, not with the first one at 11:00.
    QVERIFY(
        store.write(batch(later, {echo(steady, name, true, 3, later), echo(recovered, name, true, 4, later)},
                          {change(recovered, OutageChange::Kind::Closed, nine.addSecs(7200)),
                           change(recovered, OutageChange::Kind::Opened, nine.addSecs(7500)),
                           change(recovered, OutageChange::Kind::Closed, later)})));
    // The order of the result is not taken for granted; sorting by address puts .60 before .61 for
    // the comparison.
    QList<AnsweringSince> since = store.answeringSince();
    std::sort(since.begin(), since.end(),
              [](const AnsweringSince &a, const AnsweringSince &b) { return a.key.address < b.key.address; });
    // The one that never had an outage answers since its first hour; the device still down has
    // no answering spell.
    QCOMPARE(since, (QList<AnsweringSince>{AnsweringSince{steady, nine, true},
                                           AnsweringSince{recovered, later, false}}));
    // Makes sure that the expected list was not reached by way of a query that reported a problem.
    QCOMPARE(store.lastProblem(), OpenResult::None);
}

// Both ends of a range and of an outage count as part of it, so touching in a single instant is an
// overlap. The rows sit exactly on these instants or one second beside them.
void TestHistoryStore::outagesOverlappingRange_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QStringList>("expected");

    // Outages 09:00-10:00 and 12:00-(open).
    const QDateTime day = utc(2025, 3, 10, 0);
    const auto at = [&day](int h, int m = 0, int s = 0) { return day.addSecs(h * 3600 + m * 60 + s); };
    // The range ends one second before the first outage starts, so nothing overlaps; the next row
    // ends exactly at 09:00 and finds it.
    QTest::newRow("before both") << at(7) << at(8, 59, 59) << QStringList();
    QTest::newRow("ends at the start") << at(8) << at(9) << QStringList{QStringLiteral("09:00")};
    QTest::newRow("inside the first") << at(9, 10) << at(9, 20) << QStringList{QStringLiteral("09:00")};
    QTest::newRow("starts at the end") << at(10) << at(11) << QStringList{QStringLiteral("09:00")};
    // Runs from one second after the first outage ends to one second before the second starts, the
    // widest gap in whole seconds that touches neither.
    QTest::newRow("between them") << at(10, 0, 1) << at(11, 59, 59) << QStringList();
    // An outage without an end reaches into any later range, here eight hours after it started.
    QTest::newRow("long after the open one started")
        << at(20) << at(23) << QStringList{QStringLiteral("12:00")};
    QTest::newRow("the whole day") << at(0) << at(23, 59)
                                   << QStringList{QStringLiteral("09:00"), QStringLiteral("12:00")};
}

void TestHistoryStore::outagesOverlappingRange()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QStringList, expected);
    const DeviceKey key{QStringLiteral("127.0.0.60"), 1};
    const QDateTime day = utc(2025, 3, 10, 0);
    HistoryStore store(QStringLiteral("ranges"));
    QVERIFY(store.open(path()).ok);
    // The order in the list matters: the opening at 12:00 has to follow the close at 10:00,
    // because an opening while an outage is already open is ignored.
    QVERIFY(store.write(batch(day.addSecs(12 * 3600), {},
                              {change(key, OutageChange::Kind::Opened, day.addSecs(9 * 3600)),
                               change(key, OutageChange::Kind::Closed, day.addSecs(10 * 3600)),
                               change(key, OutageChange::Kind::Opened, day.addSecs(12 * 3600))})));
    QCOMPARE(starts(store.outages(key, from, to)), expected);
}

void TestHistoryStore::newFile_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("emptyFileFirst");

    // Two folder levels are missing, so open() has to create both before it can create the file.
    QTest::newRow("missing file in missing folders") << QStringLiteral("data/Telvar/history.sqlite") << false;
    // A file of zero bytes is an empty database to SQLite; it must be filled in place and not be
    // treated as damaged.
    QTest::newRow("empty file") << QStringLiteral("history.sqlite") << true;
}

void TestHistoryStore::newFile()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, emptyFileFirst);
    const QString file = m_dir->filePath(relativePath);
    if (emptyFileFirst)
        QVERIFY(writeFile(file, QByteArray()));

    HistoryStore store(QStringLiteral("new"));
    const OpenResult result = store.open(file);
    QVERIFY2(result.ok, qPrintable(result.message));
    // Creating the tables is the normal case and no problem to report, and nothing was there that
    // would need moving aside.
    QCOMPARE(result.problem, OpenResult::None);
    QVERIFY(result.movedAsidePath.isEmpty());
    const DeviceKey key{QStringLiteral("127.0.0.70"), 1};
    const QDateTime at = utc(2025, 3, 10, 9, 30);
    QVERIFY(store.write(batch(at, {echo(key, QStringLiteral("New"), true, 3, at)})));
    QCOMPARE(store.hours(key, at, at).size(), 1);

    // Read back from the file, so a later open() will find the current version and skip the
    // upgrade.
    QCOMPARE(sqlValue(file, QStringLiteral("PRAGMA user_version")).toInt(), HistorySchema::CurrentVersion);
    // WAL mode is stored in the database file itself, so a separate connection sees it too.
    QCOMPARE(sqlValue(file, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    // In the other case the test made the file and its folder itself, so their permissions would
    // say nothing about the store.
    if (!emptyFileFirst) {
        // Only its owner may read what the agent keeps about the site.
        const QList<std::pair<QString, bool>> made{{file, false},
                                                   {file + QStringLiteral("-wal"), false},
                                                   {QFileInfo(file).absolutePath(), true},
                                                   {m_dir->filePath(QStringLiteral("data")), true}};
        // The list names each folder level that open() had to create. The -wal file is there
        // because the store is still open at this point. Within the loop, path is the list entry
        // and hides the member function.
        for (const auto &[path, folder] : made) {
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
            const QString problem = owneronly::problem(path, folder);
            QVERIFY2(problem.isEmpty(), qPrintable(path + QStringLiteral(": ") + problem));
        }
    }
}

// Opens a version 1 file and checks that the old figures and outages read correctly and can be
// added to afterwards.
void TestHistoryStore::upgradeFromVersion1()
{
    const QDateTime nine = utc(2025, 3, 10, 9);
    const QDateTime ten = nine.addSecs(3600), eleven = ten.addSecs(3600);
    // The first argument below needs hours, hence the division by 3600; the others give an outage
    // from 09:00 to 09:30 and one open since 11:00.
    const qint64 nineSecs = nine.toSecsSinceEpoch();
    const QString made =
        make(path(), version1File(nineSecs / 3600, nineSecs, nineSecs + 1800, nineSecs + 7200));
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const DeviceKey gate{QStringLiteral("127.0.0.40"), 1};
    const DeviceKey hall{QStringLiteral("127.0.0.41"), 2};

    HistoryStore store(QStringLiteral("upgrade"));
    const OpenResult result = store.open(path());
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.problem, OpenResult::None);
    QCOMPARE(sqlValue(path(), QStringLiteral("PRAGMA user_version")).toInt(), HistorySchema::CurrentVersion);
    QCOMPARE(store.hours(gate, nine, eleven),
             (QList<HourFigures>{hour(nine, 120, 118, 3, 5, 9), hour(ten, 120, 120, 4, 5, 8)}));
    // Version 1 had no reported mark, so its outages must come out as not reported.
    QCOMPARE(store.outages(hall, nine, eleven),
             (QList<Outage>{Outage{nine, nine.addSecs(1800), false}, Outage{eleven, QDateTime(), false}}));
    QCOMPARE(store.openOutages(), QList<OpenOutage>{(OpenOutage{hall, eleven, false})});

    // The upgraded file takes new sweeps, also for the hours it had counted already.
    QVERIFY(store.write(
        batch(ten.addSecs(1800), {echo(gate, QStringLiteral("Old gate"), true, 2, ten.addSecs(1800))})));
    // Reports the outage that came over from the old file, which needs the column added by the
    // upgrade.
    QVERIFY(store.write(batch(eleven.addSecs(60),
                              {echo(gate, QStringLiteral("Old gate"), true, 6, eleven.addSecs(60))},
                              {change(hall, OutageChange::Kind::Reported, eleven.addSecs(60))})));
    // The old sum of 600 plus 2 is divided by 121 answers, which gives 4 once the fraction is cut;
    // the shortest time drops from 4 to 2 and the longest stays 8.
    QCOMPARE(store.hours(gate, ten, eleven),
             (QList<HourFigures>{hour(ten, 121, 121, 2, 4, 8), hour(eleven, 1, 1, 6, 6, 6)}));
    QCOMPARE(store.openOutages(), QList<OpenOutage>{(OpenOutage{hall, eleven, true})});
}

void TestHistoryStore::upgradeIsAllOrNothing()
{
    // A version 1 file that happens to hold an index of the name the upgrade creates: the second
    // step fails, and the first (the new column) must not stay behind.
    QStringList statements = version1File(1, 3600, 5400, 7200);
    // Goes in before the version mark, at a point where the outage table it refers to already
    // exists.
    statements.insert(statements.size() - 1, QStringLiteral("CREATE INDEX outage_device ON outage(start)"));
    const QString made = make(path(), statements);
    QVERIFY2(made.isEmpty(), qPrintable(made));

    HistoryStore store(QStringLiteral("half-upgrade"));
    const OpenResult result = store.open(path());
    QVERIFY(!result.ok);
    // A failed upgrade is not reported as damage: the file stays under its own name, as the
    // queries below show by reading it there.
    QCOMPARE(result.problem, OpenResult::Other);
    QVERIFY(!store.isOpen());
    // The version must still be 1, so that the next open() starts the upgrade from the beginning.
    QCOMPARE(sqlValue(path(), QStringLiteral("PRAGMA user_version")).toInt(), 1);
    // Exactly the three columns of version 1, which shows that the added column was rolled back
    // with the failed step.
    QCOMPARE(sql(path(), {QStringLiteral("SELECT name FROM pragma_table_info('outage')")}),
             (QVariantList{QStringLiteral("device_id"), QStringLiteral("start"), QStringLiteral("end")}));
    QCOMPARE(sqlValue(path(), QStringLiteral("SELECT count(*) FROM hourly")).toInt(), 2);
}

void TestHistoryStore::newerFormatLeftAlone()
{
    // The version mark alone decides here; the table has nothing in common with the store's own.
    const QString made = make(path(), {QStringLiteral("CREATE TABLE future(x)"),
                                       QStringLiteral("INSERT INTO future VALUES(1)"),
                                       QStringLiteral("PRAGMA user_version = 4")});
    QVERIFY2(made.isEmpty(), qPrintable(made));
    // Bytes and folder entries are both kept, as a changed header or a leftover side file would
    // each show that the store had touched the file.
    const QByteArray before = readFile(path());
    const QStringList entriesBefore = entries(m_dir->path());

    HistoryStore store(QStringLiteral("future"));
    const OpenResult result = store.open(path());
    QVERIFY(!result.ok);
    QCOMPARE(result.problem, OpenResult::TooNew);
    QVERIFY2(result.message.contains(QLatin1String("4")), qPrintable(result.message));
    // After a refused open() a write has to fail with false, even for a batch without echoes.
    QVERIFY(!store.write(batch(utc(2025, 3, 10, 9), {})));
    // Closed first, so the comparison covers whatever the store leaves behind when it lets go of
    // the file.
    store.close();
    QCOMPARE(readFile(path()), before);
    QCOMPARE(entries(m_dir->path()), entriesBefore);

    // The reader has its own open() and must refuse the newer format too, with a text that says
    // why.
    HistoryReader reader;
    QVERIFY(!reader.open(path()));
    QVERIFY(!reader.errorText().isEmpty());
}

void TestHistoryStore::damagedFileMovedAside_data()
{
    QTest::addColumn<QString>("damage");

    QTest::newRow("garbage bytes and a stale log") << QStringLiteral("garbage");
    QTest::newRow("SQLite file with bad pages") << QStringLiteral("pages");
    QTest::newRow("SQLite file of other data") << QStringLiteral("foreign");
}

// Damages a file in one of three ways and expects the store to set it aside unchanged, start a new
// file under the old name and say so.
void TestHistoryStore::damagedFileMovedAside()
{
    QFETCH(QString, damage);
    if (damage == QLatin1String("garbage")) {
        // The bytes are the same on each run and begin with "0", not with the header text that
        // starts an SQLite database.
        QByteArray garbage;
        for (int n = 0; n < 2048; ++n)
            garbage += QByteArray::number(n * 7919 % 65521, 36);
        QVERIFY(writeFile(path(), garbage));
        // A log left in place would lie beside the new database under the very name SQLite looks
        // for, so it has to move together with its file.
        QVERIFY(writeFile(path() + QStringLiteral("-wal"), garbage.left(4000)));
    } else if (damage == QLatin1String("pages")) {
        {
            HistoryStore store(QStringLiteral("to-damage"));
            QVERIFY(store.open(path()).ok);
            // Thirty hours for 300 devices make 9000 hourly entries, enough to fill well over the
            // 30 pages that are required below.
            for (int hour = 0; hour < 30; ++hour)
                QVERIFY(store.write(fleetSweep(300, utc(2025, 3, 10, 0).addSecs(3600 * hour))));
        } // closing folds the log into the file
        // Had the log survived, intact copies of pages in it could stand in for the ones damaged
        // below.
        QVERIFY(!QFileInfo::exists(path() + QStringLiteral("-wal")));
        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // SQLite's default page size; the offsets below hit page headers only if the file uses it.
        constexpr qint64 Page = 4096;
        const qint64 pages = file.size() / Page;
        QVERIFY(pages > 30);
        // Pages in the middle of the file: their headers and cell pointers, and bytes amid their cells.
        for (qint64 page = pages / 3; page < 2 * pages / 3; page += 2) {
            // The first pages stay intact, so the file still opens as SQLite and the damage lies
            // deeper. With 31 pages, for example, pages 10, 12, 14, 16 and 18, counted from 0,
            // would be overwritten.
            QVERIFY(file.seek(page * Page));
            file.write(QByteArray(48, '\xa5'));
            QVERIFY(file.seek(page * Page + Page / 2));
            file.write(QByteArray(256, '\x5a'));
        }
    } else {
        // A sound SQLite file whose version mark is 0, as in an empty one; just the unknown table
        // tells the two apart.
        const QString made = make(path(), {QStringLiteral("CREATE TABLE notes(text)"),
                                           QStringLiteral("INSERT INTO notes VALUES('x')")});
        QVERIFY2(made.isEmpty(), qPrintable(made));
    }
    const QByteArray original = readFile(path());
    const QByteArray originalLog = readFile(path() + QStringLiteral("-wal"));
    // The second of margin here and the one after open() keep the time check below from depending
    // on rounding.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    HistoryStore store(QStringLiteral("damaged"));
    const OpenResult result = store.open(path());
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    QVERIFY2(result.ok, qPrintable(result.message));
    // The call succeeds and still reports a problem: the store is usable, but the caller has to
    // learn that the old history was set aside.
    QCOMPARE(result.problem, OpenResult::Damaged);
    QVERIFY(!result.message.isEmpty());
    // The path is escaped because its dots would match any character. The time follows in the form
    // 20250310T090000.
    const QRegularExpression aside(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(path()) + QStringLiteral("\\.damaged-(\\d{8}T\\d{6})")));
    const QRegularExpressionMatch match = aside.match(result.movedAsidePath);
    QVERIFY2(match.hasMatch(), qPrintable(result.movedAsidePath));
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd'T'HHmmss"));
    // The stamp has whole seconds, so the lower limit is cut to whole seconds too: a limit of
    // 12:00:04.700 becomes 12:00:04.000.
    QVERIFY2(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after,
             qPrintable(match.captured(1)));
    QCOMPARE(readFile(result.movedAsidePath), original);
    // The log keeps its -wal ending after the new name, so the two files still belong together for
    // SQLite.
    QCOMPARE(readFile(result.movedAsidePath + QStringLiteral("-wal")), originalLog);

    // The new file works and holds nothing of the old one.
    const DeviceKey key{QStringLiteral("127.0.0.80"), 1};
    const QDateTime at = utc(2025, 3, 11, 8, 15);
    // The range starts before the oldest sweep written to any of the damaged files, so leftover
    // figures would show up.
    QVERIFY(store.hoursSince(utc(2025, 1, 1, 0)).isEmpty());
    QVERIFY(store.write(batch(at, {echo(key, QStringLiteral("After"), true, 4, at)})));
    QCOMPARE(store.hours(key, at, at), QList<HourFigures>{hour(utc(2025, 3, 11, 8), 1, 1, 4, 4, 4)});
    QCOMPARE(sqlValue(path(), QStringLiteral("PRAGMA user_version")).toInt(), HistorySchema::CurrentVersion);
}

// Removes what is older than three days and checks hours, outages and device rows separately,
// since each has its own reason to stay.
void TestHistoryStore::pruneKeepsRecentEntries()
{
    const DeviceKey gone{QStringLiteral("127.0.0.90"), 1};
    const DeviceKey mixed{QStringLiteral("127.0.0.91"), 1};
    const DeviceKey down{QStringLiteral("127.0.0.92"), 1};
    const QString name = QStringLiteral("Recorder");
    const QDateTime now = utc(2025, 6, 30, 12);
    // Fractions are allowed: 1.0 / 24 is one hour before now, that is 11:00.
    const auto daysAgo = [&now](double days) { return now.addSecs(qint64(-days * 86400)); };

    HistoryStore store(QStringLiteral("prune"));
    QVERIFY(store.open(path()).ok);
    // Started long before the limit but never closed, so this outage must survive, and the device
    // row with it.
    QVERIFY(store.write(batch(daysAgo(20), {}, {change(down, OutageChange::Kind::Opened, daysAgo(20))})));
    // One device gets nothing after this sweep and should vanish; the other has later entries and
    // should lose just its old ones.
    QVERIFY(store.write(batch(
        daysAgo(10), {echo(gone, name, true, 5, daysAgo(10)), echo(mixed, name, true, 5, daysAgo(10))})));
    // Ended eight days ago, this outage lies wholly before the limit and has to go, even though
    // its device stays.
    QVERIFY(store.write(batch(daysAgo(8), {},
                              {change(mixed, OutageChange::Kind::Opened, daysAgo(9)),
                               change(mixed, OutageChange::Kind::Closed, daysAgo(8))})));
    for (const double days : {5.0, 1.0, 1.0 / 24})
        QVERIFY(store.write(batch(daysAgo(days), {echo(mixed, name, true, 5, daysAgo(days))})));
    // The outage ran from two days ago to one day ago, inside the three days that are kept.
    QVERIFY(store.write(batch(now, {echo(mixed, name, true, 5, now)},
                              {change(mixed, OutageChange::Kind::Opened, daysAgo(2)),
                               change(mixed, OutageChange::Kind::Closed, daysAgo(1))})));

    QVERIFY2(store.prune(daysAgo(3)), qPrintable(store.lastMessage()));

    QList<QDateTime> kept;
    for (const HourFigures &figures : store.hours(mixed, daysAgo(30), now))
        kept << figures.hourStart;
    // The hours of ten and five days ago are gone. Comparing with the sweep times works because
    // they all fall on the full hour.
    QCOMPARE(kept, (QList<QDateTime>{daysAgo(1), daysAgo(1.0 / 24), now}));
    QVERIFY(store.hours(gone, daysAgo(30), now).isEmpty());
    QCOMPARE(store.outages(mixed, daysAgo(30), now), QList<Outage>{(Outage{daysAgo(2), daysAgo(1), false})});
    QCOMPARE(store.openOutages(), QList<OpenOutage>{(OpenOutage{down, daysAgo(20), false})});
    // The device without hours or outages has lost its row as well, while the open outage alone
    // keeps the third device listed.
    QCOMPARE(sql(path(), {QStringLiteral("SELECT address FROM device ORDER BY address")}),
             (QVariantList{mixed.address, down.address}));

    // A device that was removed comes back as a new one.
    QVERIFY(store.write(batch(now.addSecs(3600), {echo(gone, name, true, 7, now.addSecs(3600))})));
    // Just the new echo of 7 may appear; the 5 from before the pruning must not return with the
    // device.
    QCOMPARE(store.hours(gone, now, now.addSecs(3600)),
             QList<HourFigures>{hour(now.addSecs(3600), 1, 1, 7, 7, 7)});
}

void TestHistoryStore::readerSeesWhatTheStoreWrote()
{
    const DeviceKey key{QStringLiteral("127.0.0.100"), 1};
    const QDateTime nine = utc(2025, 3, 10, 9);

    // The same object is used again further down, so a failed open() must leave the reader fit for
    // another try.
    HistoryReader reader;
    QVERIFY(!reader.open(path()));
    QVERIFY(!reader.errorText().isEmpty());
    QVERIFY2(!QFileInfo::exists(path()), "the reader must not create the file");

    HistoryStore store(QStringLiteral("beside-reader"));
    QVERIFY(store.open(path()).ok);
    // The echo is at 09:00 and the outage opened at 08:59, so it starts before the ranges queried
    // below.
    QVERIFY(store.write(batch(nine, {echo(key, QStringLiteral("R"), true, 8, nine)},
                              {change(key, OutageChange::Kind::Opened, nine.addSecs(-60))})));
    // Opened while the store still has the file open, so both must be able to work on it at once.
    QVERIFY2(reader.open(path()), qPrintable(reader.errorText()));
    QCOMPARE(reader.hours(key, nine, nine.addSecs(3 * 3600)), store.hours(key, nine, nine.addSecs(3 * 3600)));
    // Later sweeps show in the reader's next query, the hours being counted and the counted ones.
    QVERIFY(
        store.write(batch(nine.addSecs(3600), {echo(key, QStringLiteral("R"), false, 0, nine.addSecs(3600))},
                          {change(key, OutageChange::Kind::Closed, nine.addSecs(3600))})));
    // The new hour has one echo sent and none answered; without an answer the three times read as
    // 0. The reader was not opened again to see it.
    QCOMPARE(reader.hours(key, nine, nine.addSecs(3 * 3600)),
             (QList<HourFigures>{hour(nine, 1, 1, 8, 8, 8), hour(nine.addSecs(3600), 1, 0, 0, 0, 0)}));
    // The outage that was open at the reader's opening now shows its end at 10:00.
    QCOMPARE(reader.outages(key, nine, nine.addSecs(3600)),
             QList<Outage>{(Outage{nine.addSecs(-60), nine.addSecs(3600), false})});
    // The text of the failed first open() must be gone after later calls have succeeded.
    QVERIFY(reader.errorText().isEmpty());
}

void TestHistoryStore::holdsSurviveRestart_data()
{
    QTest::addColumn<bool>("fromVersion2");
    QTest::newRow("new file") << false;
    QTest::newRow("file of version 2") << true;
}

// Writes holds in two batches, reopens the file and expects the latest state, once in a new file
// and once in a version 2 file that gets its device_hold table from the upgrade.
void TestHistoryStore::holdsSurviveRestart()
{
    QFETCH(bool, fromVersion2);
    if (fromVersion2) {
        // Today's tables without device_hold.
        QStringList statements;
        for (const QString &statement : HistorySchema::upgradeStatements(0)) {
            if (!statement.contains(QLatin1String("device_hold")) &&
                !statement.startsWith(QLatin1String("PRAGMA")))
                statements << statement;
        }
        statements << QStringLiteral("PRAGMA user_version = 2");
        const QString made = make(path(), statements);
        QVERIFY2(made.isEmpty(), qPrintable(made));
    }
    const DeviceKey gate{QStringLiteral("127.0.0.90"), 1};
    const DeviceKey hall{QStringLiteral("127.0.0.91"), 2};
    const QDateTime nine = utc(2025, 3, 10, 9);
    using Kind = DeviceHold::Kind;
    // Ends at 13:00. Its last text would break out of a string literal if it were pasted into the
    // statement.
    const DeviceHold gateMute{gate,
                              Kind::Mute,
                              true,
                              nine,
                              nine.addSecs(4 * 3600),
                              QStringLiteral("ops"),
                              QStringLiteral("x'); DROP TABLE device_hold; --")};
    // The same device has a second hold of another kind, so a store that kept one hold per device
    // would lose one of them. The empty braces mean that it has no end time.
    const DeviceHold gateAck{gate,
                             Kind::Acknowledgement,
                             true,
                             nine,
                             {},
                             QStringLiteral("lead"),
                             QStringLiteral("Zürich \"Süd\"")};
    const DeviceHold hallMute{hall, Kind::Mute, true, nine, {}, QStringLiteral("ops"), {}};
    {
        HistoryStore store(QStringLiteral("holds-before"));
        const OpenResult result = store.open(path());
        QVERIFY2(result.ok, qPrintable(result.message));
        // The batch has no echoes, so the holds must be stored without help from a device entry in
        // the same sweep.
        SweepBatch first = batch(nine, {});
        first.holds = {gateMute, gateAck, hallMute};
        QVERIFY(store.write(first));
        // The hall's mute is set again (a later end), the gate's acknowledgement ends.
        DeviceHold hallLater = hallMute;
        hallLater.until = nine.addDays(1);
        // The false in third place ends the hold. It names the device and the kind, and the mute
        // of the same device must not end with it.
        DeviceHold gateAckEnded{gate, Kind::Acknowledgement, false};
        SweepBatch second = batch(nine.addSecs(60), {});
        second.holds = {hallLater, gateAckEnded};
        QVERIFY(store.write(second));
    }
    HistoryStore store(QStringLiteral("holds-after"));
    const OpenResult result = store.open(path());
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(sqlValue(path(), QStringLiteral("PRAGMA user_version")).toInt(), HistorySchema::CurrentVersion);
    DeviceHold hallLater = hallMute;
    hallLater.until = nine.addDays(1);
    // Three holds were set, one ended and one replaced, which leaves two. The later mute takes the
    // place of the earlier one instead of joining it, and the comparison expects the gate before
    // the hall.
    QCOMPARE(store.holds(), (QList<DeviceHold>{gateMute, hallLater}));
}

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
