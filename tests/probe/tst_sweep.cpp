// The device sweep over a scripted echo transport.

#include "common/fakeechotransport.h"
#include "common/settableclock.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "probe/logline.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <climits>
#include <memory>

using namespace probe;
using namespace Qt::StringLiterals;
using namespace fakes;
using inventory::DeviceEntry;

namespace {

// Drives DeviceSweep with a transport whose echoes the tests complete, fail or script themselves,
// so order, time and errors are under their control. SweepFixture ties a settable clock, a device
// table, a log and that transport to one sweep and keeps the observed signals as strings in a
// single list. A test starts the sweep, completes requests by their index in the order sent, and
// then compares log lines, LastSeen values and events. Lines have to appear in table order
// whatever order the echoes return in. Part of the work runs from the event loop, so some checks
// need drain() or a wait for finished() first.
const QDateTime T0(QDate(2025, 3, 1), QTime(8, 0, 0));

// Entries start with LastSeen at T0, so a test can tell an entry the sweep has stamped from one it
// left alone once the clock has moved on.
DeviceEntry device(const QString &address, const QString &name, qint16 machNo, const QDateTime &lastSeen = T0)
{
    return DeviceEntry{address, name, machNo, lastSeen};
}

QList<DeviceEntry> loopbackDevices(int n)
{
    QList<DeviceEntry> devices;
    for (int i = 0; i < n; ++i)
        devices.append(
            device(QStringLiteral("127.0.0.%1").arg(i + 1), QStringLiteral("Dev %1").arg(i), qint16(i + 1)));
    return devices;
}

// A sweep over a table, with every signal it emits written down in order.
struct SweepFixture
{
    // The clock, table, log and transport are declared ahead of the sweep because its initialiser
    // uses the last three. Members are destroyed in reverse order, so they also outlive it.
    SettableClock clock{T0};
    inventory::DeviceTable table;
    DeviceLog log;
    FakeEchoTransport transport;
    DeviceSweep sweep{transport, table, log};
    QStringList events;
    // A fixed locale keeps the expected lines independent of the machine's own settings; the
    // constructor hands the same one to the sweep.
    QLocale locale{QStringLiteral("de_DE")};

    explicit SweepFixture(const QList<DeviceEntry> &devices = {})
    {
        log.setEchoStream(nullptr);
        setDevices(devices);
        sweep.setClock(clock.function());
        sweep.setLocale(locale);
        // The lambda holds the fixture's address, so a fixture has to stay where it was built.
        // Using the sweep as context object in the connections ends them when the sweep is
        // destroyed, including the one from the log.
        auto record = [this](const QString &event) { events.append(event); };
        QObject::connect(&sweep, &DeviceSweep::progressed, &sweep,
                         [record](int v) { record(QStringLiteral("value %1").arg(v)); });
        QObject::connect(&sweep, &DeviceSweep::progressEndChanged, &sweep,
                         [record](int v) { record(QStringLiteral("maximum %1").arg(v)); });
        QObject::connect(&sweep, &DeviceSweep::progressStartChanged, &sweep,
                         [record](int v) { record(QStringLiteral("minimum %1").arg(v)); });
        QObject::connect(&sweep, &DeviceSweep::progressShown, &sweep,
                         [record](bool v) { record(QStringLiteral("visible %1").arg(int(v))); });
        QObject::connect(&sweep, &DeviceSweep::runningChanged, &sweep,
                         [record](bool v) { record(QStringLiteral("busy %1").arg(int(v))); });
        QObject::connect(&sweep, &DeviceSweep::finished, &sweep,
                         [record](bool v) { record(QStringLiteral("finished %1").arg(int(v))); });
        // Only the first two characters, OK or ER, go into the event list. It shows when a line
        // came relative to the progress signals; the full text is compared through log.lines().
        QObject::connect(&log, &DeviceLog::lineAppended, &sweep,
                         [record](const QString &line) { record(QStringLiteral("line ") + line.left(2)); });
    }

    // Swaps the whole list, as a reload of the table would, which is why tests also call it while
    // a sweep is running.
    void setDevices(const QList<DeviceEntry> &devices) { table.Devices = devices; }

    QString line(bool ok, const QDateTime &when, const DeviceEntry &e, qint32 rtt) const
    {
        // The expected text is built by deviceLogLine(), so a comparison checks which verdict,
        // stamp, device and time went into a line without spelling out its layout in each test.
        return deviceLogLine(ok, when, e.Address, e.Name, e.MachNo, rtt, locale);
    }

    // Handles the events that are pending now. Work that queues itself again for a later turn may
    // need more calls, or a wait on a signal.
    static void drain() { QCoreApplication::processEvents(); }
};

QStringList startEvents(int deviceCount)
{
    // The order matters, since tests compare the whole event list. The maximum is one more than
    // the device count: four devices give 5, and as the value reaches 4 with the last line, the
    // bar is hidden before it is full.
    return {QStringLiteral("value 0"), QStringLiteral("maximum %1").arg(deviceCount + 1),
            QStringLiteral("minimum 0"), QStringLiteral("visible 1"), QStringLiteral("busy 1")};
}

// The requests sent to one address, in the order sent.
QList<FakeEchoTransport::Request> requestsTo(const FakeEchoTransport &transport, const QString &address)
{
    QList<FakeEchoTransport::Request> found;
    // An address that does not parse gives no value, and the result is then an empty list. Tests
    // rely on this to show that unusable devices were sent nothing.
    const std::optional<quint32> wanted = probe::inetAddr(address);
    for (const FakeEchoTransport::Request &r : transport.requests) {
        if (wanted && r.address == *wanted)
            found.append(r);
    }
    return found;
}

// A table larger than the sweep takes at once: mostly answering devices, every seventh silent, every
// fiftieth with an unusable address. The script answers for the answering ones.
QList<DeviceEntry> largeTable(int n, QHash<QString, EchoOutcome> *script)
{
    QList<DeviceEntry> devices;
    for (int i = 0; i < n; ++i) {
        // The third part of the address moves on every 250 devices, which keeps the last part
        // between 1 and 250: device 249 is replaced by a bad address, 250 becomes 127.0.2.1. Texts
        // such as "bad 49" stay distinct, so a log line can be matched to its entry.
        const QString address = i % 50 == 49
                                    ? QStringLiteral("bad %1").arg(i)
                                    : QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(i % 250 + 1);
        // Silent devices are simply left out of the script. Device 6 is silent, device 49 is
        // unusable, and one that meets both conditions, such as 349, counts as unusable. Answer
        // times run from 1 to 9 ms, so neighbouring lines differ.
        if (i % 7 != 6 && i % 50 != 49)
            script->insert(address, EchoOutcome{0, quint32(1 + i % 9)});
        devices.append(device(address, QStringLiteral("Dev %1").arg(i), qint16(i + 1)));
    }
    return devices;
}

// The order in which a completed sweep closes down. A sweep ended by a transport failure sends no
// "visible 0" and finishes with 0 instead.
const QStringList endEvents = {QStringLiteral("visible 0"), QStringLiteral("busy 0"),
                               QStringLiteral("finished 1")};

} // namespace

// Test functions build their own fixtures, so no table, log, clock or request list carries over
// from one to another.
class TestSweep : public QObject
{
    Q_OBJECT

private slots:
    void emptyTable();
    void sweptEntries_data();
    void sweptEntries();
    void tableOrderDespiteCompletionOrder_data();
    void tableOrderDespiteCompletionOrder();
    void roundTripRule_data();
    void roundTripRule();
    void lastSeen_data();
    void lastSeen();
    void clearLogDuringSweep();
    void echoServiceUnavailable();
    void transportFailure_data();
    void transportFailure();
    void secondSweepWhileRunningIsDropped();
    void completionsOfAnEarlierSweepAreIgnored();
    void confirmationEchoes_data();
    void confirmationEchoes();
    void confirmEchoesClamped_data();
    void confirmEchoesClamped();
    void staleCompletionsDuringConfirmation_data();
    void staleCompletionsDuringConfirmation();
    void transportFailureDuringConfirmation_data();
    void transportFailureDuringConfirmation();
    void slicedSweepMatchesOneSlice_data();
    void slicedSweepMatchesOneSlice();
    void reloadWhileTakingTheTable();
    void transportFailureWhileTakingTheTable_data();
    void transportFailureWhileTakingTheTable();
    void endFromTheNextTurn();
};

void TestSweep::emptyTable()
{
    SweepFixture f;
    QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
    // An empty table is no reason to refuse: start() still returns true, opens the transport, and
    // leaves the sweep running until the event loop ends it.
    QVERIFY(f.sweep.start());
    QVERIFY(f.sweep.isRunning());
    // finished() always comes from the event loop, never from inside start().
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(5000));
    // No progress value lies between the start and end events, because values advance only with
    // lines.
    QCOMPARE(f.events, startEvents(0) + endEvents);
    QVERIFY(f.log.lines().isEmpty());
    QCOMPARE(f.transport.openCount, 1);
    QCOMPARE(f.transport.closeCount, 1);
    QVERIFY(f.transport.requests.isEmpty());
    QVERIFY(!f.sweep.isRunning());
}

void TestSweep::sweptEntries_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("expectedProbed");
    QTest::newRow("one entry") << 1 << 1;
    QTest::newRow("three entries") << 3 << 3;
}

void TestSweep::sweptEntries()
{
    QFETCH(int, entries);
    QFETCH(int, expectedProbed);
    SweepFixture f(loopbackDevices(entries));
    QVERIFY(f.sweep.start());
    // A table this small is taken inside start(), so its requests can be counted without running
    // the event loop.
    QCOMPARE(f.transport.requests.size(), expectedProbed);
    // Index 1 is the maximum signal, the second entry of startEvents().
    QCOMPARE(f.events.at(1), QStringLiteral("maximum %1").arg(expectedProbed + 1));
    for (int i = 0; i < expectedProbed; ++i)
        f.transport.complete(i, 0, 1);
    SweepFixture::drain();
    QCOMPARE(f.log.count(), expectedProbed);
    QVERIFY(!f.sweep.isRunning());
}

void TestSweep::tableOrderDespiteCompletionOrder_data()
{
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("in order") << QList<int>{0, 1, 2, 3};
    QTest::newRow("reversed") << QList<int>{3, 2, 1, 0};
    QTest::newRow("first last") << QList<int>{1, 2, 3, 0};
    QTest::newRow("interleaved") << QList<int>{2, 0, 3, 1};
}

void TestSweep::tableOrderDespiteCompletionOrder()
{
    QFETCH(QList<int>, order);
    const QList<DeviceEntry> devices = loopbackDevices(4);
    SweepFixture f(devices);
    QVERIFY(f.sweep.start());
    SweepFixture::drain();
    QCOMPARE(f.transport.requests.size(), 4);

    // Even devices answer; each completion happens at its own second.
    QList<QDateTime> completedAt(4);
    QList<bool> done(4, false);
    for (int step = 0; step < order.size(); ++step) {
        const int i = order.at(step);
        // A different second per completion lets the lines show which moment they were stamped
        // with.
        f.clock.now = T0.addSecs(step + 1);
        completedAt[i] = f.clock.now;
        f.transport.complete(i, i % 2 == 0 ? 0 : 11010, quint32(10 + i));
        done[i] = true;
        // Counts the devices from the start of the table that are done without a gap, which is how
        // many lines may be out. For the order 2, 0, 3, 1 the count goes 0, 1, 1, 4: devices 2 and
        // 3 are held back until device 1 is done.
        int prefix = 0;
        while (prefix < 4 && done.at(prefix))
            ++prefix;
        QCOMPARE(f.log.count(), prefix);
    }

    QStringList expectedLines;
    QStringList expectedEvents = startEvents(4);
    for (int i = 0; i < 4; ++i) {
        const bool ok = i % 2 == 0;
        // The stamp is that of the device's own completion, not of the moment the line was
        // written. In the reversed order device 3 completes at T0+1, yet its line appears only
        // after device 0 completes at T0+4.
        expectedLines << f.line(ok, completedAt.at(i), devices.at(i), 10 + i);
        // Progress moves first and the line follows, one pair per device, so the value reads the
        // number of lines about to be out.
        expectedEvents << QStringLiteral("value %1").arg(i + 1)
                       << (ok ? QStringLiteral("line OK") : QStringLiteral("line ER"));
    }
    QCOMPARE(f.log.lines(), expectedLines);
    QCOMPARE(f.events, expectedEvents + endEvents);
    QCOMPARE(f.transport.closeCount, 1);
}

void TestSweep::roundTripRule_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QList<int>>("order");       // completion order, as indices of the requests sent
    QTest::addColumn<QList<int>>("roundTrips");  // per request sent
    QTest::addColumn<QList<int>>("expectedRtt"); // per line
    // Lines due without any echo: the unusable devices at the head of the table. One that comes
    // after a usable device has to wait for that device's line.
    QTest::addColumn<int>("linesBeforeAnyEcho");

    QTest::newRow("first device unusable shows 0")
        << QStringList{u"bad"_s, u"127.0.0.1"_s} << QList<int>{0} << QList<int>{4} << QList<int>{0, 4} << 1;
    QTest::newRow("unusable after an answer shows its time")
        << QStringList{u"127.0.0.1"_s, u"0.0.0.0"_s} << QList<int>{0} << QList<int>{7} << QList<int>{7, 7}
        << 0;
    QTest::newRow("a run of unusable addresses")
        << QStringList{u"127.0.0.1"_s, u""_s, u"255.255.255.255"_s, u"127.0.0.2"_s} << QList<int>{1, 0}
        << QList<int>{5, 8} << QList<int>{5, 5, 5, 8} << 0;
    // The echo that completes last reports 3 ms, but the unusable device shows 9, the time of the
    // device just before it in the table.
    QTest::newRow("previous in table order, not the last completed")
        << QStringList{u"127.0.0.1"_s, u"127.0.0.2"_s, u"1.2.3.4.5"_s} << QList<int>{1, 0} << QList<int>{3, 9}
        << QList<int>{3, 9, 9} << 0;
    QTest::newRow("unusable between two echoes")
        << QStringList{u"127.0.0.1"_s, u"nonsense"_s, u"127.0.0.2"_s} << QList<int>{1, 0} << QList<int>{3, 9}
        << QList<int>{3, 3, 9} << 0;
    // With no echo to wait for, all three lines come from the event loop and show 0, as there is
    // no earlier time to repeat.
    QTest::newRow("every address unusable")
        << QStringList{u""_s, u"0"_s, u"x.y"_s} << QList<int>{} << QList<int>{} << QList<int>{0, 0, 0} << 3;
}

void TestSweep::roundTripRule()
{
    QFETCH(QStringList, addresses);
    QFETCH(QList<int>, order);
    QFETCH(QList<int>, roundTrips);
    QFETCH(QList<int>, expectedRtt);
    QFETCH(int, linesBeforeAnyEcho);

    QList<DeviceEntry> devices;
    QList<quint32> usable;
    for (int i = 0; i < addresses.size(); ++i) {
        devices.append(device(addresses.at(i), QStringLiteral("D%1").arg(i), qint16(i)));
        // Collects the expected requests. Indices in order and roundTrips refer to this shorter
        // list: with "nonsense" in the middle of three entries, request 1 belongs to device 2.
        if (const auto a = probe::inetAddr(addresses.at(i)))
            usable.append(*a);
    }
    SweepFixture f(devices);
    QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
    QVERIFY(f.sweep.start());

    // Only usable addresses are sent to, in table order and network byte order.
    QList<quint32> sent;
    for (const auto &r : std::as_const(f.transport.requests))
        sent.append(r.address);
    QCOMPARE(sent, usable);

    SweepFixture::drain();
    QCOMPARE(f.log.count(), linesBeforeAnyEcho);
    for (int i : std::as_const(order))
        f.transport.complete(i, 0, quint32(roundTrips.at(i)));
    // The sweep may have ended already during drain() or the last completion. Waiting then would
    // look for a second finished() that does not come, and time out.
    if (finished.isEmpty())
        QVERIFY(finished.wait(5000));

    QCOMPARE(f.log.count(), devices.size());
    for (int i = 0; i < devices.size(); ++i) {
        // Every request sent here is completed with status 0, so usable and answered are the same
        // thing in this test.
        const bool ok = probe::inetAddr(addresses.at(i)).has_value();
        QCOMPARE(f.log.lines().at(i), f.line(ok, T0, devices.at(i), expectedRtt.at(i)));
    }
}

void TestSweep::lastSeen_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<QList<int>>("expectedSecond"); // LastSeen of each live entry as seconds after T0
    // Device 0 answers at T0+1, device 1 times out at T0+2, device 2 answers at T0+3.
    QTest::newRow("table unchanged") << "none" << 3 << QList<int>{1, 0, 3};
    QTest::newRow("reload left fewer entries") << "shrunk" << 1 << QList<int>{1};
    QTest::newRow("reload brought other devices") << "replaced" << 3 << QList<int>{0, 0, 0};
    // Device 2 answers at T0+3, but the live entry at its place now has number 99 instead of 3.
    // The address alone is not enough to count as the same device, so the entry stays at T0.
    QTest::newRow("same address, other machine number") << "machNo" << 3 << QList<int>{1, 0, 0};
    QTest::newRow("table emptied") << "emptied" << 0 << QList<int>{};
}

void TestSweep::lastSeen()
{
    QFETCH(QString, change);
    QFETCH(int, expectedCount);
    QFETCH(QList<int>, expectedSecond);
    SweepFixture f(loopbackDevices(3));
    QVERIFY(f.sweep.start());

    // The table changes after the requests have gone out and before any completes. The sweep has
    // to go on with the devices it started with while LastSeen is written to the live list, whose
    // length and entries may differ by then.
    if (change == QLatin1String("shrunk")) {
        f.setDevices(loopbackDevices(1));
    } else if (change == QLatin1String("replaced")) {
        QList<DeviceEntry> others;
        for (int i = 0; i < 3; ++i)
            others.append(
                device(QStringLiteral("127.0.1.%1").arg(i + 1), QStringLiteral("Other"), qint16(i + 1)));
        f.setDevices(others);
    } else if (change == QLatin1String("machNo")) {
        // Assigning the value it already had shows that merely touching an entry does not stop its
        // LastSeen from being updated.
        f.table.Devices[0].MachNo = 1; // unchanged
        f.table.Devices[2].MachNo = 99;
    } else if (change == QLatin1String("emptied")) {
        f.setDevices({});
    }

    const qint32 statuses[] = {0, 11010, 0};
    for (int i = 0; i < 3; ++i) {
        f.clock.now = T0.addSecs(i + 1);
        f.transport.complete(i, statuses[i], 2);
    }
    // With the default slice and few devices, the last completion ends the sweep directly, so the
    // event loop need not run. endFromTheNextTurn() covers the other way.
    QVERIFY(!f.sweep.isRunning());
    QCOMPARE(f.log.count(), 3); // the sweep logs the devices it started with
    QCOMPARE(f.table.Devices.size(), expectedCount);
    for (int i = 0; i < expectedCount; ++i)
        QCOMPARE(f.table.Devices.at(i).LastSeen, T0.addSecs(expectedSecond.at(i)));
}

void TestSweep::clearLogDuringSweep()
{
    const QList<DeviceEntry> devices = loopbackDevices(3);
    SweepFixture f(devices);
    f.log.append(QStringLiteral("from before"));
    QVERIFY(f.sweep.start());
    f.transport.complete(0, 0, 1);
    // Two lines: the one from before the sweep and that of device 0.
    QCOMPARE(f.log.count(), 2);
    f.log.clear();
    // Device 2 is done but has to wait for device 1, so its line is written only after the next
    // completion. Clearing the log must not reset the sweep's place in the table: device 0's line
    // does not come back and the two others follow as usual.
    f.transport.complete(2, 0, 3);
    f.transport.complete(1, 0, 2);
    QCOMPARE(f.log.lines(),
             QStringList({f.line(true, T0, devices.at(1), 2), f.line(true, T0, devices.at(2), 3)}));
    QCOMPARE(f.events.mid(f.events.size() - endEvents.size()), endEvents);
}

void TestSweep::echoServiceUnavailable()
{
    const QList<DeviceEntry> devices = {device(QStringLiteral("127.0.0.1"), QStringLiteral("A"), 1),
                                        device(QStringLiteral("bad"), QStringLiteral("B"), 2),
                                        device(QStringLiteral("127.0.0.2"), QStringLiteral("C"), 3)};
    SweepFixture f(devices);
    // With open() failing, start() still accepts the sweep. It runs through the table without
    // echoes, so every device gets a failure line with time 0, and the reason is reported once
    // through echoServiceUnavailable(), not as an error.
    f.transport.openResult = false;
    f.transport.reasonText = QStringLiteral("no ICMP socket: permission denied");
    QSignalSpy unavailable(&f.sweep, &DeviceSweep::echoServiceUnavailable);
    QSignalSpy errors(&f.sweep, &DeviceSweep::errorRaised);
    QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
    QVERIFY(f.sweep.start());
    QVERIFY(finished.wait(5000));

    QCOMPARE(unavailable.count(), 1);
    QCOMPARE(unavailable.at(0).at(0).toString(), f.transport.reasonText);
    QCOMPARE(errors.count(), 0);
    QVERIFY(f.transport.requests.isEmpty());
    QCOMPARE(f.transport.closeCount, 0); // nothing was opened
    QStringList expected;
    for (const DeviceEntry &e : devices)
        expected << f.line(false, T0, e, 0);
    QCOMPARE(f.log.lines(), expected);
    // The sweep reached the end of the table, which counts as finished; false is kept for a sweep
    // cut short by a transport failure.
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(f.events.mid(f.events.size() - endEvents.size()), endEvents);
    for (const DeviceEntry &e : std::as_const(f.table.Devices))
        QCOMPARE(e.LastSeen, T0);
}

void TestSweep::transportFailure_data()
{
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<int>("expectedLines");
    QTest::newRow("before any echo") << QList<int>{} << 0;
    QTest::newRow("after the first") << QList<int>{0} << 1;
    // Device 2 has answered, but its line was waiting for devices 0 and 1. The failure discards
    // it, so no line is written at all.
    QTest::newRow("only a later device done") << QList<int>{2} << 0;
    // Device 1 waits until device 0 is done, then both lines come out. They were written before
    // the failure and remain in the log.
    QTest::newRow("out of order prefix") << QList<int>{1, 0} << 2;
}

void TestSweep::transportFailure()
{
    QFETCH(QList<int>, before);
    QFETCH(int, expectedLines);
    SweepFixture f(loopbackDevices(3));
    QSignalSpy errors(&f.sweep, &DeviceSweep::errorRaised);
    QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
    QVERIFY(f.sweep.start());
    for (int i : std::as_const(before))
        f.transport.complete(i, 0, 1);
    f.transport.fail(10055, QStringLiteral("echo socket failed"));

    // No event loop has run since fail(): the error and the end of the sweep are both signalled
    // from inside that call.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), 10055);
    QCOMPARE(errors.at(0).at(1).toString(), QStringLiteral("echo socket failed"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!f.sweep.isRunning());
    QCOMPARE(f.log.count(), expectedLines);
    // The pointer is restored; the progress bar stays as it stood.
    QCOMPARE(f.events.last(), QStringLiteral("finished 0"));
    QCOMPARE(f.events.at(f.events.size() - 2), QStringLiteral("busy 0"));
    QVERIFY(!f.events.contains(QStringLiteral("visible 0")));
    QCOMPARE(f.transport.closeCount, 1);

    // Nothing that still arrives for the ended sweep is logged, and a new sweep works.
    f.transport.complete(2, 0, 1);
    // A second failure from the transport finds no sweep to end and must not raise another error.
    f.transport.fail(1, QStringLiteral("again"));
    SweepFixture::drain();
    QCOMPARE(f.log.count(), expectedLines);
    QCOMPARE(errors.count(), 1);
    f.log.clear();
    QVERIFY(f.sweep.start());
    // The request list keeps growing across sweeps: 0 to 2 belong to the failed one, 3 to 5 to the
    // new one.
    for (int i = 3; i < 6; ++i)
        f.transport.complete(i, 0, 1);
    QCOMPARE(f.log.count(), 3);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished.at(1).at(0).toBool(), true);
}

void TestSweep::secondSweepWhileRunningIsDropped()
{
    SweepFixture f(loopbackDevices(2));
    QVERIFY(f.sweep.start());
    // The refused call must leave the running sweep alone: the transport is not opened again and
    // no further requests are added to the two already out.
    QVERIFY(!f.sweep.start());
    QCOMPARE(f.transport.openCount, 1);
    QCOMPARE(f.transport.requests.size(), 2);
    f.transport.complete(0, 0, 1);
    f.transport.complete(1, 0, 1);
    QCOMPARE(f.log.count(), 2);
    QVERIFY(f.sweep.start());
    // Once the sweep has ended, the same object can be started again and opens the transport a
    // second time.
    QCOMPARE(f.transport.openCount, 2);
}

void TestSweep::completionsOfAnEarlierSweepAreIgnored()
{
    const QList<DeviceEntry> devices = loopbackDevices(2);
    SweepFixture f(devices);
    QVERIFY(f.sweep.start());
    f.transport.complete(0, 0, 1);
    // The same request completing twice is taken once.
    f.transport.complete(0, 11010, 1000);
    QCOMPARE(f.log.lines(), QStringList({f.line(true, T0, devices.at(0), 1)}));
    f.transport.complete(1, 0, 2);
    QVERIFY(!f.sweep.isRunning());
    f.log.clear();
    QVERIFY(f.sweep.start());
    // A late duplicate for the first sweep's requests must not count for the second sweep.
    f.transport.complete(0, 0, 50);
    f.transport.complete(1, 0, 60);
    QVERIFY(f.sweep.isRunning());
    QVERIFY(f.log.lines().isEmpty());
    // Requests 2 and 3 are the second sweep's devices 0 and 1. They complete in reverse, so both
    // lines appear with the last call, carrying 7 and 1000 ms and nothing of the 50 and 60 from
    // the late duplicates.
    f.transport.complete(3, 11010, 1000);
    f.transport.complete(2, 0, 7);
    QCOMPARE(f.log.lines(),
             QStringList({f.line(true, T0, devices.at(0), 7), f.line(false, T0, devices.at(1), 1000)}));
}

void TestSweep::confirmationEchoes_data()
{
    QTest::addColumn<int>("confirm");
    // Per device, what each echo it may be sent comes to: "0" an answer, "T" a time-out, "E" an ICMP
    // error; "-" is a device with an unusable address.
    QTest::addColumn<QStringList>("scripts");
    // Per line: how it starts and how many echoes the device was sent.
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("off: one echo each, a failure stands")
        << 0 << QStringList{u"0"_s, u"T 0"_s, u"E 0"_s} << QStringList{u"OK 1"_s, u"ER 1"_s, u"ER 1"_s};
    QTest::newRow("only the second echo answered") << 2 << QStringList{u"T 0"_s} << QStringList{u"OK 2"_s};
    // Two confirmation echoes on top of the first allow three in all. The error and the time-out
    // use up two, and the answer to the third makes the device count as answered.
    QTest::newRow("only the last echo allowed answered")
        << 2 << QStringList{u"E T 0"_s} << QStringList{u"OK 3"_s};
    // The script holds an answer for a fourth echo that must never be sent: with 1 + 2 allowed,
    // the device fails after three.
    QTest::newRow("every echo failed") << 2 << QStringList{u"T T T 0"_s} << QStringList{u"ER 3"_s};
    QTest::newRow("ICMP errors are failures too") << 1 << QStringList{u"E E 0"_s} << QStringList{u"ER 2"_s};
    QTest::newRow("an answer is not repeated") << 3 << QStringList{u"0"_s} << QStringList{u"OK 1"_s};
    // Devices 1 and 3 answer at once, but device 0 needs three echoes, so no line comes out before
    // the third round, when all four do.
    QTest::newRow("later devices answer while an earlier one is confirmed")
        << 2 << QStringList{u"T T 0"_s, u"0"_s, u"T 0"_s, u"0"_s}
        << QStringList{u"OK 3"_s, u"OK 1"_s, u"OK 2"_s, u"OK 1"_s};
    QTest::newRow("unusable addresses get no echo and show the last echo's time")
        << 2 << QStringList{u"T 0"_s, u"-"_s, u"T T T"_s, u"-"_s}
        << QStringList{u"OK 2"_s, u"ER 0"_s, u"ER 3"_s, u"ER 0"_s};
    QTest::newRow("unusable address first")
        << 1 << QStringList{u"-"_s, u"E T"_s, u"T 0"_s} << QStringList{u"ER 0"_s, u"ER 2"_s, u"OK 2"_s};
}

void TestSweep::confirmationEchoes()
{
    QFETCH(int, confirm);
    QFETCH(QStringList, scripts);
    QFETCH(QStringList, expected);

    QList<DeviceEntry> devices;
    QList<int> echoes; // expected per device
    for (int i = 0; i < scripts.size(); ++i) {
        const QString address =
            scripts.at(i) == u"-"_s ? u"not an address"_s : QStringLiteral("127.0.0.%1").arg(i + 1);
        devices.append(device(address, QStringLiteral("D%1").arg(i), qint16(i)));
        // Skips the verdict and the space: "OK 3" gives 3, the number of echoes the device should
        // be sent.
        echoes.append(expected.at(i).mid(3).toInt());
    }
    SweepFixture f(devices);
    f.sweep.setConfirmEchoes(confirm);
    QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
    QVERIFY(f.sweep.start());
    // A change takes effect at the next sweep.
    f.sweep.setConfirmEchoes(confirm == 0 ? 5 : 0);
    SweepFixture::drain(); // lines that need no echo

    // Round r completes the r-th echo of every device still waiting, later devices first. Each
    // completion happens at a second of its own and reports a round trip of its own.
    struct Echo
    {
        QDateTime at;
        quint32 roundTripMs = 0;
    };
    QHash<quint64, Echo> completions;
    qsizetype handled = 0;
    int second = 0;
    // A failed echo may add a new request during the round, and those added are the next round's
    // work. The loop ends when a round has added none; with no usable device it does not run at
    // all.
    for (int round = 0; handled < f.transport.requests.size(); ++round) {
        const qsizetype base = handled;
        const QList<FakeEchoTransport::Request> out = f.transport.requests.mid(base);
        handled = f.transport.requests.size();
        // Every device still waiting has exactly one echo out: the devices are not probed one by one.
        QMap<int, qsizetype> outFor; // device -> index of its request
        for (qsizetype k = 0; k < out.size(); ++k) {
            for (int i = 0; i < devices.size(); ++i) {
                // Stores the index in the whole request list, not in this round's part, because
                // complete() takes the former.
                if (probe::inetAddr(devices.at(i).Address) == out.at(k).address)
                    outFor.insert(i, base + k);
            }
        }
        QList<int> waiting;
        for (int i = 0; i < devices.size(); ++i) {
            // Rounds count from 0, so a device due three echoes waits in rounds 0, 1 and 2, and
            // one with an unusable address in none. The list ascends like the keys of the map, so
            // the two can be compared directly.
            if (echoes.at(i) > round)
                waiting.append(i);
        }
        QCOMPARE(out.size(), waiting.size());
        QCOMPARE(outFor.keys(), waiting);
        // Going backwards completes later devices first, which would bring the lines out in the
        // wrong order if the sweep wrote them on arrival.
        for (qsizetype k = waiting.size() - 1; k >= 0; --k) {
            const int i = waiting.at(k);
            const QChar verdict = scripts.at(i).split(u' ').at(round).at(0);
            const qint32 status = verdict == u'0' ? 0 : verdict == u'T' ? 11010 : 11003;
            f.clock.now = T0.addSecs(++second);
            // Device 0 reports 100, 101, 102 in successive rounds and device 1 reports 200, 201,
            // 202, so a line that took its time from the wrong device or the wrong echo is caught.
            const quint32 rtt = quint32(100 * (i + 1) + round);
            completions.insert(f.transport.requests.at(outFor.value(i)).id, Echo{f.clock.now, rtt});
            f.transport.complete(outFor.value(i), status, rtt);
        }
        // Lines come in table order: as far as every device up to them has its last echo back.
        int prefix = 0;
        // Devices without echoes count as done from the start, so an unusable one never holds back
        // those after it. With 3, 1, 2 and 1 echoes due, the prefix is 0 after rounds 0 and 1 and
        // jumps to 4 after round 2.
        while (prefix < devices.size() && echoes.at(prefix) <= round + 1)
            ++prefix;
        QCOMPARE(f.log.count(), prefix);
    }
    if (finished.isEmpty())
        QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);

    QCOMPARE(f.log.count(), devices.size());
    QCOMPARE(qsizetype(f.sweep.outcomes().size()), devices.size());
    QSet<quint64> ids;
    // These two follow the table and hold what an unusable device's line should show: the latest
    // last-echo time of the devices before it and the round trip of the nearest usable one. At the
    // head of the table that is T0 and 0.
    QDateTime latest = T0;
    quint32 recorded = 0;
    for (int i = 0; i < devices.size(); ++i) {
        const bool ok = expected.at(i).startsWith(u"OK"_s);
        const QList<FakeEchoTransport::Request> sent = requestsTo(f.transport, devices.at(i).Address);
        QCOMPARE(sent.size(), echoes.at(i));
        for (const FakeEchoTransport::Request &r : sent)
            ids.insert(r.id);
        const DeviceSweep::Outcome &outcome = f.sweep.outcomes().at(size_t(i));
        QCOMPARE(outcome.echoes, echoes.at(i));
        QCOMPARE(outcome.answered, ok);
        if (sent.isEmpty()) {
            // Stamped when the devices before it had their lines, with the last recorded time.
            QCOMPARE(f.log.lines().at(i), f.line(false, latest, devices.at(i), qint32(recorded)));
            QCOMPARE(f.table.Devices.at(i).LastSeen, T0);
            continue;
        }
        // What the line says comes from the device's last echo.
        const Echo last = completions.value(sent.last().id);
        // A line can go out only once all devices before it are done, hence the maximum. For "T
        // 0", "-", "T T T", "-" device 0 is done at second 4 with 101 ms and device 2 at second 5
        // with 302 ms, and the unusable devices after them repeat these values.
        latest = std::max(latest, last.at);
        recorded = last.roundTripMs;
        QCOMPARE(f.log.lines().at(i), f.line(ok, last.at, devices.at(i), qint32(last.roundTripMs)));
        QCOMPARE(outcome.roundTripMs, last.roundTripMs);
        QCOMPARE(outcome.stamp, last.at);
        // An answer to a confirmation echo moves LastSeen to the time of that answer; a device
        // that failed every echo keeps its old value.
        QCOMPARE(f.table.Devices.at(i).LastSeen, ok ? last.at : T0);
    }
    // Every echo had a request id of its own.
    QCOMPARE(ids.size(), f.transport.requests.size());
    QCOMPARE(f.transport.closeCount, 1);
}

void TestSweep::confirmEchoesClamped_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("effective");
    // The value -999 is a marker of this test, not a setting: the setter is then not called, so
    // the row checks the initial value.
    QTest::newRow("default") << -999 << 0;
    QTest::newRow("negative") << -1 << 0;
    QTest::newRow("lowest") << INT_MIN << 0;
    QTest::newRow("in range") << 4 << 4;
    QTest::newRow("largest") << 5 << 5;
    QTest::newRow("above") << 6 << 5;
    QTest::newRow("highest") << INT_MAX << 5;
}

void TestSweep::confirmEchoesClamped()
{
    QFETCH(int, setting);
    QFETCH(int, effective);
    SweepFixture f(loopbackDevices(2));
    if (setting != -999)
        f.sweep.setConfirmEchoes(setting);
    QCOMPARE(f.sweep.confirmEchoes(), effective);
    // Two silent devices: each is sent 1 + the effective count, nothing more.
    f.transport.script = QHash<QString, EchoOutcome>{};
    QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
    QVERIFY(f.sweep.start());
    QVERIFY(finished.wait(5000));
    for (const DeviceEntry &e : std::as_const(f.table.Devices))
        QCOMPARE(requestsTo(f.transport, e.Address).size(), 1 + effective);
    QCOMPARE(f.log.lines(), QStringList({f.line(false, T0, f.table.Devices.at(0), 1000),
                                         f.line(false, T0, f.table.Devices.at(1), 1000)}));
}

void TestSweep::staleCompletionsDuringConfirmation_data()
{
    // While the device's second echo is out, something else completes.
    QTest::addColumn<QString>("stale");
    QTest::newRow("an answer to the first echo after all") << "first answered";
    QTest::newRow("the first echo's failure again") << "first failed";
    QTest::newRow("request ids never sent") << "unknown";
}

void TestSweep::staleCompletionsDuringConfirmation()
{
    QFETCH(QString, stale);
    const QList<DeviceEntry> devices = loopbackDevices(2);
    SweepFixture f(devices);
    f.sweep.setConfirmEchoes(2);
    QVERIFY(f.sweep.start());
    // Its line has to wait for device 0, so the log stays empty until that device is confirmed.
    f.transport.complete(1, 0, 9); // the second device answers at once
    f.clock.now = T0.addSecs(1);
    f.transport.complete(0, 11010, 1000);
    // The time-out brings out device 0's second echo at once, as request 2, before the event loop
    // runs.
    QCOMPARE(f.transport.requests.size(), 3);
    const quint64 first = f.transport.requests.at(0).id;

    f.clock.now = T0.addSecs(2);
    if (stale == u"first answered"_s) {
        // Emitting the signal directly delivers a completion for an id of the test's choosing,
        // even one whose request has already completed or never existed.
        emit f.transport.completed(first, 0, 1500);
    } else if (stale == u"first failed"_s) {
        emit f.transport.completed(first, 11010, 1000);
    } else {
        QSet<quint64> sent;
        for (const FakeEchoTransport::Request &r : std::as_const(f.transport.requests))
            sent.insert(r.id);
        // Tries the ids around the ones in use, from 10 below the first to 99 above it. Ids are
        // unsigned, so the lower end is held at 0: a first id of 4 would otherwise wrap round to a
        // huge number and the loop would not run.
        for (quint64 id = first > 10 ? first - 10 : 0; id < first + 100; ++id) {
            if (!sent.contains(id))
                emit f.transport.completed(id, 0, 1);
        }
    }
    // Nothing changed: no line, no echo besides the one out, LastSeen untouched.
    QVERIFY(f.log.lines().isEmpty());
    QCOMPARE(f.transport.requests.size(), 3);
    QCOMPARE(f.table.Devices.at(0).LastSeen, T0);
    QVERIFY(f.sweep.isRunning());

    f.clock.now = T0.addSecs(3);
    f.transport.complete(2, 0, 12);
    // Device 0 is stamped with its second echo's answer at T0+3. Device 1 keeps T0, when it
    // answered, although its line was written only now.
    QCOMPARE(f.log.lines(), QStringList({f.line(true, T0.addSecs(3), devices.at(0), 12),
                                         f.line(true, T0, devices.at(1), 9)}));
    QCOMPARE(f.table.Devices.at(0).LastSeen, T0.addSecs(3));
    QCOMPARE(f.transport.requests.size(), 3);
    QVERIFY(!f.sweep.isRunning());
}

void TestSweep::transportFailureDuringConfirmation_data()
{
    QTest::addColumn<bool>("insideSend");
    QTest::newRow("while a confirmation echo is out") << false;
    QTest::newRow("from inside a confirmation echo's send()") << true;
}

void TestSweep::transportFailureDuringConfirmation()
{
    QFETCH(bool, insideSend);
    SweepFixture f(loopbackDevices(3));
    f.sweep.setConfirmEchoes(2);
    QSignalSpy errors(&f.sweep, &DeviceSweep::errorRaised);
    QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
    QVERIFY(f.sweep.start());
    bool armed = insideSend;
    // Installed after start(), so the three first echoes pass unhindered and the next send is the
    // confirmation echo. The flag is cleared before fail() is called, so the callback fires once
    // and the later sweep's sends go through.
    f.transport.onSend = [&f, &armed](const FakeEchoTransport::Request &) {
        if (std::exchange(armed, false))
            f.transport.fail(10055, QStringLiteral("echo socket failed"));
    };
    f.transport.complete(0, 0, 1);
    // In the second row the transport fails during this call, while the sweep is still inside its
    // own send(). It has to notice on return that it has ended.
    f.transport.complete(1, 11010, 1000); // its second echo goes out
    if (!insideSend)
        f.transport.fail(10055, QStringLiteral("echo socket failed"));

    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toInt(), 10055);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!f.sweep.isRunning());
    QCOMPARE(f.transport.closeCount, 1);
    // Three first echoes and one confirmation. Nothing more may be sent after the failure,
    // although device 1 had another echo left.
    QCOMPARE(f.transport.requests.size(), 4);
    QCOMPARE(f.log.count(), 1);
    QCOMPARE(f.events.last(), QStringLiteral("finished 0"));

    // What still arrives for the ended sweep is dropped: no line, no further echo.
    f.transport.complete(3, 11010, 1000);
    f.transport.complete(2, 11010, 1000);
    SweepFixture::drain();
    QCOMPARE(f.log.count(), 1);
    QCOMPARE(f.transport.requests.size(), 4);

    // The next sweep starts afresh.
    QVERIFY(f.sweep.start());
    QCOMPARE(f.transport.requests.size(), 7);
    for (int i = 4; i < 7; ++i)
        f.transport.complete(i, 0, 1);
    // One line from the failed sweep and three from the new one, as the log was not cleared in
    // between.
    QCOMPARE(f.log.count(), 4);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished.at(1).at(0).toBool(), true);
}

void TestSweep::slicedSweepMatchesOneSlice_data()
{
    QTest::addColumn<int>("deviceCount");
    QTest::addColumn<int>("confirmEchoes");
    // The first two rows sit on either side of the limit: up to MinimumSlice devices are taken
    // inside start(), while one more moves the work to later turns of the event loop.
    QTest::newRow("as many as taken at once") << DeviceSweep::MinimumSlice << 0;
    QTest::newRow("one more") << DeviceSweep::MinimumSlice + 1 << 0;
    QTest::newRow("a thousand") << 1000 << 0;
    QTest::newRow("a thousand, confirmation echoes") << 1000 << 2;
}

void TestSweep::slicedSweepMatchesOneSlice()
{
    QFETCH(int, deviceCount);
    QFETCH(int, confirmEchoes);
    // The same sweep taken in the smallest slices (one device, one line per turn) and in one long
    // slice: the same requests, lines, outcomes and signals in the same order.
    struct Run
    {
        QList<FakeEchoTransport::Request> requests;
        QStringList lines;
        QStringList events;
        std::vector<DeviceSweep::Outcome> outcomes;
    };
    auto run = [&](int sliceMs) {
        QHash<QString, EchoOutcome> script;
        SweepFixture f(largeTable(deviceCount, &script));
        f.transport.script = script;
        f.sweep.setSliceMs(sliceMs);
        f.sweep.setConfirmEchoes(confirmEchoes);
        QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
        // No echo goes out while the sweep still shares the live table: an answer would write
        // LastSeen into it and so copy the whole list.
        bool sentWhileShared = false;
        f.transport.onSend = [&](const FakeEchoTransport::Request &) {
            // The list is implicitly shared: isDetached() is false while the sweep still holds a
            // reference to the same data. The result is kept in a flag and checked afterwards,
            // since a failing macro in this callback would return only from the callback.
            sentWhileShared = sentWhileShared || !f.table.Devices.isDetached();
        };
        // On failure QVERIFY and QCOMPARE leave the enclosing function with a plain return, which
        // does not compile in a lambda that returns a Run. This inner lambda returns nothing, and
        // the caller asks currentTestFailed() to stop the test.
        [&] {
            QVERIFY(f.sweep.start());
            const bool small = deviceCount <= DeviceSweep::MinimumSlice;
            // Above the limit start() returns before the first echo whatever the slice length, so
            // both runs must show an empty list here.
            QCOMPARE(f.transport.requests.isEmpty(), !small);
            QVERIFY(f.sweep.isRunning());
            QVERIFY(!f.sweep.start()); // dropped while the table is being taken
            QVERIFY(finished.wait(20000));
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.at(0).at(0).toBool(), true);
            QVERIFY(!sentWhileShared);
            QCOMPARE(f.transport.openCount, 1);
            QCOMPARE(f.transport.closeCount, 1);
        }();
        return Run{f.transport.requests, f.log.lines(), f.events, f.sweep.outcomes()};
    };
    const Run sliced = run(0);
    if (QTest::currentTestFailed())
        return;
    const Run whole = run(1000000);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(sliced.lines.size(), deviceCount);
    QCOMPARE(sliced.lines, whole.lines);
    QCOMPARE(sliced.events, whole.events);
    // First echoes go out in table order; when a confirmation echo follows depends on when its
    // device's last one failed, so those are compared by request id.
    auto byId = [](QList<FakeEchoTransport::Request> requests) {
        std::sort(requests.begin(), requests.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
        return requests;
    };
    const QList<FakeEchoTransport::Request> slicedById = byId(sliced.requests);
    const QList<FakeEchoTransport::Request> wholeById = byId(whole.requests);
    QCOMPARE(slicedById.size(), wholeById.size());
    for (qsizetype i = 0; i < slicedById.size(); ++i) {
        QCOMPARE(slicedById.at(i).id, wholeById.at(i).id);
        QCOMPARE(slicedById.at(i).address, wholeById.at(i).address);
    }
    auto firstEchoes = [confirmEchoes](const QList<FakeEchoTransport::Request> &requests) {
        QList<quint32> addresses;
        for (const FakeEchoTransport::Request &r : requests) {
            // The ids of one device's possible echoes are spaced so that first echoes lie a
            // multiple of 1 + confirmEchoes after the first request's id. With two confirmation
            // echoes that means offsets 0, 3, 6 and so on, and the ids between belong to
            // confirmations.
            if ((r.id - requests.first().id) % quint64(1 + confirmEchoes) == 0)
                addresses.append(r.address);
        }
        return addresses;
    };
    // One device in fifty is unusable and is sent nothing: 1000 devices leave 980 first echoes.
    // The integer division matches largeTable(), which spoils only the last entry of each full
    // fifty.
    QCOMPARE(firstEchoes(sliced.requests).size(), deviceCount - deviceCount / 50);
    QCOMPARE(firstEchoes(sliced.requests), firstEchoes(whole.requests));
    QCOMPARE(sliced.outcomes.size(), whole.outcomes.size());
    for (size_t i = 0; i < sliced.outcomes.size(); ++i) {
        const DeviceSweep::Outcome &a = sliced.outcomes[i];
        const DeviceSweep::Outcome &b = whole.outcomes[i];
        QCOMPARE(a.line, b.line);
        QCOMPARE(a.answered, b.answered);
        QCOMPARE(a.roundTripMs, b.roundTripMs);
        QCOMPARE(a.echoes, b.echoes);
    }
    // Silent devices were sent every confirmation echo, unusable ones none.
    QCOMPARE(sliced.outcomes[6].echoes, 1 + confirmEchoes);
    QCOMPARE(sliced.outcomes[49].echoes, 0);
    QVERIFY(sliced.lines.at(49).startsWith(u"ER-"));
}

void TestSweep::reloadWhileTakingTheTable()
{
    QHash<QString, EchoOutcome> script;
    const QList<DeviceEntry> original = largeTable(600, &script);
    SweepFixture f(original);
    f.transport.script = script;
    // Slices of no length spread the work over many turns of the event loop, which leaves room to
    // swap the table before the first echo is sent.
    f.sweep.setSliceMs(0);
    QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
    QVERIFY(f.sweep.start());
    QVERIFY(f.transport.requests.isEmpty()); // still taking the table

    // A reload replaces the table meanwhile: the first half stays, the second half are other
    // devices at the same places.
    QList<DeviceEntry> reloaded = original.mid(0, 300);
    for (int i = 300; i < 600; ++i)
        reloaded.append(device(QStringLiteral("127.1.0.%1").arg(i - 299), QStringLiteral("New %1").arg(i),
                               qint16(i + 1)));
    f.setDevices(reloaded);
    // Moved before any echo has gone out, so each answer is stamped T0+60 and an entry still at T0
    // was not written.
    f.clock.now = T0.addSecs(60);
    QVERIFY(finished.wait(20000));

    // The sweep probed and logged the table it started with.
    QCOMPARE(f.log.count(), 600);
    for (int i = 0; i < 600; ++i)
        QVERIFY2(f.log.lines().at(i).contains(u", IP: " + original.at(i).Address + u" ("),
                 qPrintable(f.log.lines().at(i)));
    for (const FakeEchoTransport::Request &r : std::as_const(f.transport.requests))
        QVERIFY(r.address != *probe::inetAddr(QStringLiteral("127.1.0.1")));
    // LastSeen reached the live entries that still name the answering device, no other.
    for (int i = 0; i < 600; ++i) {
        // Two conditions for a new LastSeen: the place still holds the original device, and the
        // script has an answer for it. Silent and unusable devices in the first half stay at T0 as
        // well.
        const bool answers = i < 300 && script.contains(original.at(i).Address);
        QCOMPARE(f.table.Devices.at(i).LastSeen, answers ? T0.addSecs(60) : T0);
    }
}

void TestSweep::transportFailureWhileTakingTheTable_data()
{
    QTest::addColumn<int>("failAtRequest"); // -1: before any echo is sent
    QTest::newRow("while copying the table") << -1;
    QTest::newRow("while sending") << 100;
}

void TestSweep::transportFailureWhileTakingTheTable()
{
    QFETCH(int, failAtRequest);
    QHash<QString, EchoOutcome> script;
    SweepFixture f(largeTable(600, &script));
    f.sweep.setSliceMs(0);
    QSignalSpy errors(&f.sweep, &DeviceSweep::errorRaised);
    QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
    f.transport.onSend = [&](const FakeEchoTransport::Request &) {
        // Counts the request being sent: with 100 the failure comes inside the send of the 101st.
        // With -1 the comparison is with 0, which a list that already holds the current request
        // cannot meet, so the failure is raised below instead.
        if (f.transport.requests.size() == failAtRequest + 1)
            f.transport.fail(10055, QStringLiteral("echo socket failed"));
    };
    QVERIFY(f.sweep.start());
    if (failAtRequest < 0) {
        // Lets the sweep get under way with the table, but not as far as its first echo; the
        // request count checked below is 0 for this row.
        SweepFixture::drain();
        f.transport.fail(10055, QStringLiteral("echo socket failed"));
    }
    if (finished.isEmpty())
        QVERIFY(finished.wait(20000));
    // Let any slice still queued run: it must do nothing.
    for (int i = 0; i < 10; ++i)
        SweepFixture::drain();

    QCOMPARE(errors.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!f.sweep.isRunning());
    QCOMPARE(f.transport.closeCount, 1);
    QCOMPARE(f.transport.requests.size(), failAtRequest + 1);
    // The script filled above is not given to the transport, so nothing has answered. Device 0 is
    // still open and no line can come out.
    QCOMPARE(f.log.count(), 0);
    QVERIFY(f.table.Devices.isDetached()); // the ended sweep keeps no share of the table

    // The next sweep starts afresh and takes the whole table.
    f.transport.onSend = nullptr;
    f.sweep.setSliceMs(DeviceSweep::DefaultSliceMs);
    QVERIFY(f.sweep.start());
    // Of 600 devices 12 are unusable, which leaves 588 requests on top of those of the failed
    // sweep: 588 in the first row and 101 + 588 = 689 in the second.
    QVERIFY(QTest::qWaitFor([&] { return f.transport.requests.size() == failAtRequest + 1 + 588; }, 20000));
}

// Covers the other ending to the one in lastSeen(): when writing the lines has used up the slice,
// the last completion does not end the sweep itself but leaves that to a later turn of the event
// loop. The state between the two is what is checked here.
void TestSweep::endFromTheNextTurn()
{
    const QList<DeviceEntry> devices = loopbackDevices(3);
    SweepFixture f(devices);
    f.sweep.setSliceMs(0); // every run of lines counts as a long one
    QSignalSpy finished(&f.sweep, &DeviceSweep::finished);
    QSignalSpy errors(&f.sweep, &DeviceSweep::errorRaised);
    QVERIFY(f.sweep.start());
    f.transport.complete(0, 0, 1);
    f.transport.complete(1, 0, 1);
    f.transport.complete(2, 0, 1);
    // Every line is out and finished() waits for its turn: the sweep still runs, a second one is
    // dropped and a socket failure now changes nothing.
    QCOMPARE(f.log.count(), 3);
    QCOMPARE(finished.count(), 0);
    QVERIFY(f.sweep.isRunning());
    QVERIFY(!f.sweep.start());
    // The transport reports a failure after all results are in. The sweep must still finish with
    // true and raise no error, as no device is left to probe.
    f.transport.fail(10055, QStringLiteral("late failure"));
    QVERIFY(finished.wait(5000));
    QCOMPARE(f.log.count(), 3);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(f.events.mid(f.events.size() - endEvents.size()), endEvents);
    QCOMPARE(f.transport.openCount, 1);
    QVERIFY(!f.sweep.isRunning());
}

QTEST_GUILESS_MAIN(TestSweep)
#include "tst_sweep.moc"
