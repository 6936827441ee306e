// The countdown and the scan cycle chain: loader, sweep, report and mail over test doubles.

#include "common/fakedeviceloader.h"
#include "common/fakeechotransport.h"
#include "common/fakemailsender.h"
#include "common/settableclock.h"
#include "config/numericvalue.h"
#include "monitor/alertgate.h"
#include "monitor/allclear.h"
#include "monitor/devicestates.h"
#include "monitor/scancycle.h"
#include "monitor/statefeed.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "probe/logline.h"

#include <QSignalSpy>
#include <QTest>

using namespace probe;
using namespace monitor;
using namespace fakes;
using inventory::DeviceEntry;

namespace {

// Drives the scan cycle by hand, one countdown tick at a time, against fake loader, transport and
// mail sender and a clock the tests set themselves. A tick lowers the remaining seconds and shows
// them; at zero or below it starts a cycle that clears the log, loads the table, sweeps the
// devices, mails the failures and restarts the countdown from the scan box. The fixtures build on
// one another: the first wires the bare cycle, the next adds device states and the all-clear, the
// last puts the alert gate before the mail. The tests change the fixture's plain fields between
// ticks, then compare status texts, log lines and recorded mails.
const QDateTime T0(QDate(2025, 3, 1), QTime(10, 0, 30));
const QString Subject = QStringLiteral("Telvar - Email Notification (Disconnected Devices)");

// Builds a table row with its last field left empty, so a row carries no history of its own into
// the table.
DeviceEntry row(const QString &address, const QString &name, qint16 machNo)
{
    return DeviceEntry{address, name, machNo, {}};
}

// Holds one complete cycle with its doubles. Member order matters: members are built from top to
// bottom, so the table, log, transport and clock exist before the objects that take references to
// them, and the cycle exists before the spies that watch it. Destruction runs the other way, so
// the spies go before the cycle.
struct CycleFixture
{
    SettableClock clock{T0};
    inventory::DeviceTable table;
    DeviceLog log;
    FakeEchoTransport transport;
    DeviceSweep sweep{transport, table, log};
    FakeDeviceLoader loader{table, clock.function()};
    FakeMailSender mail;

    // These fields stand in for the window's boxes. The cycle reads them through the callbacks
    // from inputs(), so a test can change them between ticks without building a new cycle.
    QString scanText = QStringLiteral("30");
    QString resendText = QStringLiteral("10");
    int mode = 0;
    QString account = QStringLiteral("agent@example.invalid");
    QStringList recipients = {QStringLiteral("ops@example.invalid"), QStringLiteral("lead@example.invalid")};

    ScanCycle cycle{log, table, loader, sweep, mail, inputs()};
    QStringList statuses;
    QSignalSpy started{&cycle, &ScanCycle::cycleStarted};
    QSignalSpy finished{&cycle, &ScanCycle::cycleFinished};
    QSignalSpy errors{&cycle, &ScanCycle::errorRaised};

    CycleFixture()
    {
        log.setEchoStream(nullptr);
        // An engaged but empty script makes the transport answer by itself, and an address without
        // an entry counts as silent. Tests that want to complete requests by hand reset the script
        // instead.
        transport.script.emplace();
        // Loader, sweep and cycle all take their time from the same settable clock, so load times,
        // sweep times and due checks agree with the time a test has set.
        sweep.setClock(clock.function());
        // A fixed locale keeps the sweep's formatted text independent of the machine that runs the
        // tests.
        sweep.setLocale(QLocale(QStringLiteral("de_DE")));
        cycle.setClock(clock.function());
        QObject::connect(&cycle, &ScanCycle::statusText, &cycle,
                         [this](const QString &text) { statuses.append(text); });
    }

    // Each callback captures this and reads its field when called, not now. The fixture must
    // therefore stay at the address where it was built, and the fields must be declared before the
    // cycle that receives the callbacks.
    CycleInputs inputs()
    {
        return {[this] { return scanText; }, [this] { return resendText; }, [this] { return mode; },
                [this] { return account; }, [this] { return recipients; }};
    }

    // Scripts a reply with status 0, which the sweep logs as an OK line. Needs an engaged script,
    // so it can't be used after script.reset().
    void answers(const QString &address, quint32 rtt = 1) { transport.script->insert(address, {0, rtt}); }

    // One tick; when it started a cycle, waits until that cycle has ended.
    bool tick()
    {
        // Both values are taken before the tick: a cycle that was already running isn't waited
        // for, since a test may be holding it on purpose, and the count of finished cycles shows
        // whether the new one ended before the wait began.
        const qsizetype before = finished.size();
        const bool running = cycle.isCycleRunning();
        cycle.tick();
        if (running || !cycle.isCycleRunning())
            return true;
        // The size check comes first because QSignalSpy::wait() only reacts to a signal emitted
        // after it is called; waiting for one that had already arrived would run into the
        // five-second limit and return false.
        return finished.size() > before || finished.wait(5000);
    }

    // Sets the scan box to 1 so that the next tick runs a cycle, and runs it.
    bool runCycleAt(const QDateTime &when)
    {
        // The clock is set before the tick so that the load, the sweep and the due check of this
        // cycle all see the given time.
        clock.now = when;
        // The text goes both into the field and into the cycle. The cycle takes the passed text
        // for the coming tick and reads the field again at its end, so with 1 in both, the
        // countdown stands at 1 and the next tick shows 0 and runs a cycle too.
        scanText = QStringLiteral("1");
        cycle.setScanIntervalText(scanText);
        const qsizetype before = started.size();
        // Exactly one new start is required, so a tick that merely counted down makes the helper
        // return false rather than letting the test go on with an old log.
        return tick() && started.size() == before + 1 && !cycle.isCycleRunning();
    }

    // Rebuilds the expected mail body from the log: the ER lines in log order, each ended by CR
    // LF, including the last. It reads the log as it is now, so call it before another cycle
    // clears it.
    QString failureReport() const
    {
        QString report;
        for (const QString &line : log.lines()) {
            if (line.startsWith(QLatin1String("ER")))
                report += line + QStringLiteral("\r\n");
        }
        return report;
    }
};

// Takes the numbers as shown, after the tick has lowered them: an interval of 30 first shows 29.
QStringList countdownTexts(std::initializer_list<int> values)
{
    QStringList texts;
    for (int v : values)
        texts << QStringLiteral("Time remains: %1 seconds").arg(v);
    return texts;
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which supply the rows
// for the slot of the same name. Every test builds its own fixture, so no countdown, log or mail
// carries over from one row to the next.
class TestScanCycle : public QObject
{
    Q_OBJECT

private slots:
    void countdown_data();
    void countdown();
    void editingScanBoxRestartsCountdown_data();
    void editingScanBoxRestartsCountdown();
    void cycleRunsStepsInOrder();
    void noMail_data();
    void noMail();
    void resendIntervalInModeOne();
    void resendIntervalOverflow_data();
    void resendIntervalOverflow();
    void noSecondCycleWhileOneRuns();
    void waitsForASweepAlreadyRunning();
    void waitsForABusyMailSender();
    void stepFailuresDoNotStopTheCycle_data();
    void stepFailuresDoNotStopTheCycle();
    void pingDeviceLeavesCountdownAndMailAlone();
    void alertsAndRetries();
    void allClear_data();
    void allClear();
    void allClearAfterAPingDeviceRecovery();
    void failCyclesWithAFlappingDevice_data();
    void failCyclesWithAFlappingDevice();
    void mute_data();
    void mute();
    void mutedDeviceKeepsItsResendTurn();
    void acknowledge();
    void quietHours();
};

// Each row gives the box text, the status text expected at each tick and the number of cycles
// those ticks start. A cycle starts at a shown value of 0 or less, so the count equals the number
// of expected texts that aren't above 0.
void TestScanCycle::countdown_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("cycles");

    QStringList thirty;
    for (int v = 29; v >= 0; --v)
        thirty << QStringLiteral("Time remains: %1 seconds").arg(v);
    // The list holds 32 ticks: 29 down to 0 are thirty of them, the cycle runs at the 0, and 29
    // and 28 show that the countdown was restarted from 30.
    thirty << countdownTexts({29, 28});
    QTest::newRow("30: 29 down to 0, then 29") << "30" << thirty << 1;
    // The countdown starts at 0, the tick makes it -1, that is not above zero, so a cycle runs and
    // sets it back to 0. This repeats at every tick.
    QTest::newRow("0 runs a cycle every tick") << "0" << countdownTexts({-1, -1, -1}) << 3;
    QTest::newRow("empty text counts as 0") << "" << countdownTexts({-1, -1, -1}) << 3;
    QTest::newRow("text without a number counts as 0") << "abc" << countdownTexts({-1, -1, -1}) << 3;
    QTest::newRow("0.5 rounds to 0") << "0.5" << countdownTexts({-1, -1}) << 2;
    QTest::newRow("1 runs a cycle every tick") << "1" << countdownTexts({0, 0, 0}) << 3;
    // Halves round to the even neighbour: 2.5 becomes 2 and shows 1, 0, 1, 0 with two cycles,
    // while 3.5 in the next row becomes 4 and shows 3, 2, 1, 0 before starting again at 3.
    QTest::newRow("2.5 rounds to 2") << "2.5" << countdownTexts({1, 0, 1, 0}) << 2;
    QTest::newRow("3.5 rounds to 4") << "3.5" << countdownTexts({3, 2, 1, 0, 3}) << 1;
    QTest::newRow("negative interval") << "-5" << countdownTexts({-6, -6}) << 2;
    // Text that doesn't fit 32 bits leaves the countdown as it stands, both when it is set and at
    // the end of a cycle. Starting from 0 it therefore runs on through -1, -2 and -3, and each of
    // these ticks starts a cycle.
    QTest::newRow("beyond 32 bits keeps the countdown") << "99999999999" << countdownTexts({-1, -2, -3}) << 3;
    // The tick must stop at the lowest value instead of wrapping to a large positive one, which
    // would put off the next cycle for years. The expected number is written as -2147483647 - 1
    // because 2147483648 alone doesn't fit a 32-bit int.
    QTest::newRow("lowest 32-bit value does not wrap")
        << "-2147483648" << countdownTexts({-2147483647 - 1, -2147483647 - 1}) << 2;
    QTest::newRow("highest 32-bit value") << "2147483647" << countdownTexts({2147483646, 2147483645}) << 0;
}

// Ticks once per expected text. The single device answers, so the cycles run through load and
// sweep without a failure to mail, and starts, ends and loads must all agree with the expected
// count.
void TestScanCycle::countdown()
{
    QFETCH(QString, interval);
    QFETCH(QStringList, expected);
    QFETCH(int, cycles);
    CycleFixture f;
    f.loader.rows = {row(QStringLiteral("127.0.0.1"), QStringLiteral("A"), 1)};
    f.answers(QStringLiteral("127.0.0.1"));
    f.scanText = interval;
    f.cycle.setScanIntervalText(interval); // as the window's load does
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY(f.tick());
    QCOMPARE(f.statuses, expected);
    QCOMPARE(f.started.size(), cycles);
    QCOMPARE(f.finished.size(), cycles);
    QCOMPARE(f.loader.loadCount, cycles);
}

// Every row begins with 25 seconds left after five ticks from 30. A usable number replaces what is
// left, so 10 shows 9 next; an overflowing one is ignored, so 25 goes on to 24; text without a
// number counts as 0, shows -1 and starts a cycle.
void TestScanCycle::editingScanBoxRestartsCountdown_data()
{
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("expectedNext");
    QTest::addColumn<int>("cycles");
    QTest::newRow("shorter interval") << "10"
                                      << "Time remains: 9 seconds" << 0;
    QTest::newRow("longer interval") << "100"
                                     << "Time remains: 99 seconds" << 0;
    QTest::newRow("beyond 32 bits is ignored") << "99999999999"
                                               << "Time remains: 24 seconds" << 0;
    QTest::newRow("text without a number runs a cycle") << "abc"
                                                        << "Time remains: -1 seconds" << 1;
}

void TestScanCycle::editingScanBoxRestartsCountdown()
{
    QFETCH(QString, edited);
    QFETCH(QString, expectedNext);
    QFETCH(int, cycles);
    CycleFixture f;
    f.cycle.setScanIntervalText(f.scanText);
    for (int i = 0; i < 5; ++i)
        QVERIFY(f.tick());
    QCOMPARE(f.statuses.last(), QStringLiteral("Time remains: 25 seconds"));
    // The field is changed along with the call because a cycle started by the next tick reads the
    // box again when it ends.
    f.scanText = edited;
    f.cycle.setScanIntervalText(edited);
    QVERIFY(f.tick());
    QCOMPARE(f.statuses.last(), expectedNext);
    QCOMPARE(f.started.size(), cycles);
}

// Mixes an answering device, a silent one, one whose address can't be used and another answering
// one, so that the order of the log and the selection of failure lines for the mail are both
// visible.
void TestScanCycle::cycleRunsStepsInOrder()
{
    CycleFixture f;
    // Leaves a failure line in the log before the cycle starts. If the cycle didn't clear the log
    // first, this line would raise the count to 5 and turn up in the mail.
    f.log.append(QStringLiteral("ER- a line of an earlier Ping Device"));
    f.loader.rows = {row(QStringLiteral("127.0.0.1"), QStringLiteral("Door"), 1),
                     row(QStringLiteral("127.0.0.2"), QStringLiteral("Gate"), -2),
                     row(QStringLiteral("bad address"), QStringLiteral("Yard"), 3),
                     row(QStringLiteral("127.0.0.4"), QStringLiteral("Dock"), 4)};
    f.answers(QStringLiteral("127.0.0.1"), 3);
    f.answers(QStringLiteral("127.0.0.4"), 5);
    QVERIFY(f.runCycleAt(T0));

    QCOMPARE(f.loader.loadCount, 1);
    // The log was cleared first, then holds one line per freshly loaded device, in table order.
    QCOMPARE(f.log.count(), 4);
    const QStringList prefixes = {QStringLiteral("OK- "), QStringLiteral("ER- "), QStringLiteral("ER- "),
                                  QStringLiteral("OK- ")};
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(f.log.lines().at(i).startsWith(prefixes.at(i)), qPrintable(f.log.lines().at(i)));
        QVERIFY(f.log.lines().at(i).contains(QStringLiteral(", IP: ") + f.loader.rows.at(i).Address +
                                             QStringLiteral(" (")));
    }
    QCOMPARE(f.mail.mails.size(), 1);
    const FakeMailSender::Mail &mail = f.mail.mails.first();
    QCOMPARE(mail.subject, Subject);
    QCOMPARE(mail.body,
             f.log.lines().at(1) + QStringLiteral("\r\n") + f.log.lines().at(2) + QStringLiteral("\r\n"));
    QCOMPARE(mail.account, f.account);
    QCOMPARE(mail.recipients, f.recipients);
    QCOMPARE(f.errors.size(), 0);
    // The countdown restarts from the box as it reads at the end of the cycle.
    QCOMPARE(f.cycle.secondsRemaining(), 1);
}

// Covers both mail modes with nothing to report, either because every device answers or because
// there is no device at all. The cycle must still finish, but send no empty report.
void TestScanCycle::noMail_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("emptyTable");
    QTest::newRow("mode 0, every device answers") << 0 << false;
    QTest::newRow("mode 1, every device answers") << 1 << false;
    QTest::newRow("mode 0, empty table") << 0 << true;
    QTest::newRow("mode 1, empty table") << 1 << true;
}

void TestScanCycle::noMail()
{
    QFETCH(int, mode);
    QFETCH(bool, emptyTable);
    CycleFixture f;
    f.mode = mode;
    f.resendText = QStringLiteral("0"); // the filter would let every failure line through
    if (!emptyTable) {
        f.loader.rows = {row(QStringLiteral("127.0.0.1"), QStringLiteral("A"), 1),
                         row(QStringLiteral("127.0.0.2"), QStringLiteral("B"), 2)};
        f.answers(QStringLiteral("127.0.0.1"));
        f.answers(QStringLiteral("127.0.0.2"));
    }
    QVERIFY(f.runCycleAt(T0));
    QCOMPARE(f.log.count(), emptyTable ? 0 : 2);
    QVERIFY(f.mail.mails.isEmpty());
    QCOMPARE(f.finished.size(), 1);
}

// Follows the resend filter over five cycles. The loader delivers the same bare rows every time,
// so the time a device was last seen or reported has to outlast the reload for any device ever to
// become due.
void TestScanCycle::resendIntervalInModeOne()
{
    CycleFixture f;
    f.mode = 1; // resend interval "10" minutes, the default
    f.loader.rows = {row(QStringLiteral("127.0.0.1"), QStringLiteral("Up"), 1),
                     row(QStringLiteral("127.0.0.2"), QStringLiteral("Down"), 2),
                     row(QStringLiteral("127.0.0.3"), QStringLiteral("Also down"), 3)};
    f.answers(QStringLiteral("127.0.0.1"));

    struct Step
    {
        QTime at;
        bool mailed;
    };
    // Both silent devices were first loaded at 10:00:30; minutes count by boundaries.
    const Step steps[] = {
        {QTime(10, 0, 30), false}, // a cycle right after the load: nothing due
        {QTime(10, 9, 59), false}, // nine minute boundaries only
        {QTime(10, 10, 0), true},  // ten: both silent devices are due
        {QTime(10, 15, 0), false}, // the filter stamped them at 10:10:00
        {QTime(10, 20, 0), true},  // due again after another interval
    };
    qsizetype mails = 0;
    for (const Step &step : steps) {
        QVERIFY(f.runCycleAt(QDateTime(T0.date(), step.at)));
        if (step.mailed)
            ++mails;
        QCOMPARE(f.mail.mails.size(), mails);
        if (step.mailed) {
            // The body must equal the ER lines of this very sweep, and two line ends prove that
            // both silent devices were due together.
            QCOMPARE(f.mail.mails.last().body, f.failureReport());
            QCOMPARE(f.mail.mails.last().body.count(QStringLiteral("\r\n")), 2);
        }
        // The answering device is never reported and is seen at every sweep.
        QCOMPARE(f.table.Devices.at(0).LastSeen, QDateTime(T0.date(), step.at));
    }
}

// The resend interval has to fit 16 bits, -32768 to 32767. One value beyond either end must raise
// the overflow error in mode 1, 32767 is still accepted, and mode 0 ignores the text altogether.
void TestScanCycle::resendIntervalOverflow_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("resend");
    QTest::addColumn<bool>("expectError");
    QTest::newRow("mode 1, above 16 bits") << 1 << "40000" << true;
    QTest::newRow("mode 1, below 16 bits") << 1 << "-32769" << true;
    QTest::newRow("mode 1, largest 16-bit value") << 1 << "32767" << false;
    QTest::newRow("mode 0 does not read the resend interval") << 0 << "40000" << false;
}

void TestScanCycle::resendIntervalOverflow()
{
    QFETCH(int, mode);
    QFETCH(QString, resend);
    QFETCH(bool, expectError);
    CycleFixture f;
    f.mode = mode;
    f.resendText = resend;
    f.loader.rows = {row(QStringLiteral("127.0.0.2"), QStringLiteral("Down"), 2)};
    QVERIFY(f.runCycleAt(T0));
    if (expectError) {
        // The cycle's own signal carries the error number first and the description second. No
        // mail goes out, even though the device is silent.
        QCOMPARE(f.errors.size(), 1);
        QCOMPARE(f.errors.at(0).at(0).toInt(), config::OverflowErrorNumber);
        QCOMPARE(f.errors.at(0).at(1).toString(), config::overflowDescription());
        QVERIFY(f.mail.mails.isEmpty());
    } else {
        QCOMPARE(f.errors.size(), 0);
        // Mode 0 mails the failure; a 16-bit interval not yet reached mails nothing.
        QCOMPARE(f.mail.mails.size(), mode == 0 ? 1 : 0);
    }
    // Either way the cycle ends normally and the countdown restarts.
    QCOMPARE(f.finished.size(), 1);
    QCOMPARE(f.cycle.secondsRemaining(), 1);
    // One more tick starts a second cycle, which shows that the error didn't leave the cycle
    // marked as running.
    QVERIFY(f.tick());
    QCOMPARE(f.started.size(), 2);
}

void TestScanCycle::noSecondCycleWhileOneRuns()
{
    CycleFixture f;
    f.loader.rows = {row(QStringLiteral("127.0.0.2"), QStringLiteral("Down"), 2)};
    // A held loader doesn't finish its load until release(), which keeps the cycle in its first
    // step while further ticks arrive.
    f.loader.hold = true;
    QSignalSpy cleared(&f.log, &DeviceLog::cleared);
    f.scanText = QStringLiteral("1");
    f.cycle.setScanIntervalText(f.scanText);

    f.cycle.tick();
    QVERIFY(f.cycle.isCycleRunning());
    f.cycle.tick();
    f.cycle.tick();
    // The countdown goes on being shown; the due cycles are neither started nor queued.
    QCOMPARE(f.statuses, countdownTexts({0, -1, -2}));
    QCOMPARE(f.started.size(), 1);
    QCOMPARE(f.loader.loadCount, 1);
    // The log has been cleared once although the load is still held, so clearing comes before the
    // load's end, and the two later ticks didn't clear it again.
    QCOMPARE(cleared.size(), 1);

    f.loader.release();
    QVERIFY(f.finished.wait(5000));
    QCOMPARE(f.mail.mails.size(), 1);
    // The countdown had gone down to -2 during the cycle. Its end sets it to the box's 1 rather
    // than counting on from there.
    QCOMPARE(f.cycle.secondsRemaining(), 1);
    // Gives a cycle that had been queued by the earlier ticks the chance to start, so the
    // unchanged count means that none was waiting.
    QCoreApplication::processEvents();
    QCOMPARE(f.started.size(), 1);

    f.loader.hold = false;
    QVERIFY(f.tick());
    QCOMPARE(f.statuses.last(), QStringLiteral("Time remains: 0 seconds"));
    QCOMPARE(f.started.size(), 2);
    QCOMPARE(f.loader.loadCount, 2);
}

void TestScanCycle::waitsForASweepAlreadyRunning()
{
    CycleFixture f;
    // With no script a request stays open until complete() is called, so the test decides when
    // each of the two sweeps ends.
    f.transport.script.reset(); // completions by hand
    f.loader.rows = {row(QStringLiteral("127.0.0.2"), QStringLiteral("Down"), 2)};
    // The sweep works on the table, and no cycle has loaded it yet, so the row is put there
    // directly.
    f.table.Devices = f.loader.rows;

    // A Ping Device sweep is running when the cycle comes to its own sweep.
    QVERIFY(f.sweep.start());
    f.cycle.setScanIntervalText(QStringLiteral("1"));
    f.cycle.tick();
    QVERIFY(f.cycle.isCycleRunning());
    // Once the load is over and the pending events are handled, the cycle has reached its sweep.
    // The single request still belongs to the earlier sweep, so the cycle is waiting.
    QTRY_VERIFY(!f.loader.isLoading());
    QCoreApplication::processEvents();
    QVERIFY(f.cycle.isCycleRunning());
    QCOMPARE(f.transport.requests.size(), 1);
    // Completing the first request ends the earlier sweep, and the cycle starts its own within
    // that call: the next check finds a second request without running the event loop. The line
    // logged by the earlier sweep must not reach the report.
    f.transport.complete(0, 11010, 1000);
    // The cycle's own sweep has started now, on an emptied log.
    QCOMPARE(f.transport.requests.size(), 2);
    QVERIFY(f.log.lines().isEmpty());
    f.transport.complete(1, 11010, 1000);
    QVERIFY(f.finished.wait(5000));
    QCOMPARE(f.log.count(), 1);
    QCOMPARE(f.mail.mails.size(), 1);
    QCOMPARE(f.mail.mails.first().body, f.log.lines().first() + QStringLiteral("\r\n"));
}

// The sweep has logged its failure, but the sender is busy with another message. The cycle must
// hold its report and stay running until the sender is free, neither dropping the mail nor
// finishing without it.
void TestScanCycle::waitsForABusyMailSender()
{
    CycleFixture f;
    f.loader.rows = {row(QStringLiteral("127.0.0.2"), QStringLiteral("Down"), 2)};
    f.mail.busy = true; // a Send Email click is being handled
    f.scanText = QStringLiteral("1");
    f.cycle.setScanIntervalText(f.scanText);
    f.cycle.tick();
    QTRY_COMPARE(f.log.count(), 1);
    QCoreApplication::processEvents();
    QVERIFY(f.mail.mails.isEmpty());
    QVERIFY(f.cycle.isCycleRunning());
    // Ending the other message hands over the report at once, which is why the mail is checked
    // before any wait for the end of the cycle.
    f.mail.finishForeign();
    QCOMPARE(f.mail.mails.size(), 1);
    QVERIFY(f.finished.wait(5000));
    QCOMPARE(f.mail.mails.first().body, f.failureReport());
}

void TestScanCycle::stepFailuresDoNotStopTheCycle_data()
{
    QTest::addColumn<bool>("loadFails");
    QTest::addColumn<bool>("socketFails");
    QTest::newRow("load fails") << true << false;
    QTest::newRow("echo socket fails during the sweep") << false << true;
}

// Runs the same chain with either the load or the echo socket failing. In the load row both
// devices are still swept and reported; in the socket row the first device has already failed
// normally, so the log and the mail hold just that line.
void TestScanCycle::stepFailuresDoNotStopTheCycle()
{
    QFETCH(bool, loadFails);
    QFETCH(bool, socketFails);
    CycleFixture f;
    f.transport.script.reset(); // completions by hand
    f.loader.rows = {row(QStringLiteral("127.0.0.2"), QStringLiteral("Down"), 2),
                     row(QStringLiteral("127.0.0.3"), QStringLiteral("Late"), 3)};
    f.loader.result = !loadFails;
    QSignalSpy loaderErrors(&f.loader, &inventory::DeviceLoader::errorRaised);
    QSignalSpy sweepErrors(&f.sweep, &DeviceSweep::errorRaised);
    f.cycle.setScanIntervalText(QStringLiteral("1"));
    f.cycle.tick();
    QTRY_COMPARE(f.transport.requests.size(), 2);
    // Request 0 ends with a nonzero status, which is logged as a failure. It is completed before
    // the socket fails so that there is something to report in both rows.
    f.transport.complete(0, 11010, 1000);
    if (socketFails)
        f.transport.fail(10050, QStringLiteral("network down"));
    else
        f.transport.complete(1, 11010, 1000);
    QTRY_VERIFY(!f.cycle.isCycleRunning());

    // Each step reports its own failure (the window shows it); the cycle neither repeats it nor stops.
    QCOMPARE(loaderErrors.size(), loadFails ? 1 : 0);
    QCOMPARE(sweepErrors.size(), socketFails ? 1 : 0);
    QCOMPARE(f.errors.size(), 0);
    QCOMPARE(f.log.count(), socketFails ? 1 : 2);
    QCOMPARE(f.mail.mails.size(), 1);
    QCOMPARE(f.mail.mails.first().body, f.failureReport());
    QCOMPARE(f.finished.size(), 1);
    // The passed text was 1 but the field still says 30, so the value shows that the end of the
    // cycle reads the box and doesn't reuse the last text it was given.
    QCOMPARE(f.cycle.secondsRemaining(), 30); // restarted from the box's text
}

// A sweep started outside a cycle uses the same sweep object and log as the cycle. The cycle must
// not take the end of that sweep for its own: no load, no mail, no start, and the five ticks
// around it count from 29 to 25 without a gap.
void TestScanCycle::pingDeviceLeavesCountdownAndMailAlone()
{
    CycleFixture f;
    f.table.Devices = {row(QStringLiteral("127.0.0.1"), QStringLiteral("Up"), 1),
                       row(QStringLiteral("127.0.0.2"), QStringLiteral("Down"), 2)};
    f.answers(QStringLiteral("127.0.0.1"));
    f.cycle.setScanIntervalText(f.scanText);
    for (int i = 0; i < 3; ++i)
        QVERIFY(f.tick());
    QSignalSpy swept(&f.sweep, &DeviceSweep::finished);
    f.log.clear();
    QVERIFY(f.sweep.start());
    // Ticks during the sweep go on counting.
    QVERIFY(f.tick());
    QVERIFY(swept.wait(5000));
    QVERIFY(f.tick());
    QCOMPARE(f.statuses, countdownTexts({29, 28, 27, 26, 25}));
    QCOMPARE(f.log.count(), 2);
    QCOMPARE(f.loader.loadCount, 0);
    QVERIFY(f.mail.mails.isEmpty());
    QCOMPARE(f.started.size(), 0);
}

namespace {
// The cycle as the agent wires it with the all-clear on: the device states are fed by the same
// sweep, after the cycle has seen its end.
struct AllClearFixture : CycleFixture
{
    DeviceStates states;
    StateFeed feed{states, table, loader, sweep, mail, cycle};
    QLocale locale{QStringLiteral("de_DE")};

    AllClearFixture()
    {
        states.setCollectRecoveries(true);
        // The cycle calls this when it is ready for the all-clear. Taking the recoveries hands
        // them over once, so a recovered device isn't announced again by the next cycle.
        cycle.setAllClear([this] { return allClearBody(states.takeRecoveries(), locale); });
    }

    // Relies on the fake sender keeping mails and kinds in step: the kind at an index belongs to
    // the mail at the same index. The order of sending is kept in the result.
    QList<FakeMailSender::Mail> mailsOfKind(notify::MessageKind kind) const
    {
        QList<FakeMailSender::Mail> found;
        for (qsizetype i = 0; i < mail.mails.size(); ++i) {
            if (mail.kinds.at(i) == int(kind))
                found.append(mail.mails.at(i));
        }
        return found;
    }
};
} // namespace

// In mode 0 a device that stays silent is reported at every cycle, so two cycles give two reports
// and two retries of waiting messages.
void TestScanCycle::alertsAndRetries()
{
    CycleFixture f;
    f.loader.rows = {row(QStringLiteral("127.0.0.2"), QStringLiteral("Down"), 2)};
    QVERIFY(f.runCycleAt(T0));
    QVERIFY(f.runCycleAt(T0.addSecs(60)));
    // The failure report goes out as an alert (an outbox may keep it); the all-clear is off, and
    // the waiting messages are tried once at the end of every cycle.
    QCOMPARE(f.mail.kinds,
             (QList<int>{int(notify::MessageKind::FailureReport), int(notify::MessageKind::FailureReport)}));
    QCOMPARE(f.mail.retries, 2);
}

// An all-clear is owed only for an outage the recipients were told about. A report that was
// delivered or is waiting in the outbox counts as told; one that failed for good, or was never
// due, doesn't.
void TestScanCycle::allClear_data()
{
    QTest::addColumn<int>("fate");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("expected");
    using Fate = FakeMailSender::Fate;
    QTest::newRow("report delivered") << int(Fate::Delivered) << 0 << true;
    QTest::newRow("report waiting in the outbox") << int(Fate::Queued) << 0 << true;
    QTest::newRow("report failed for good") << int(Fate::Failed) << 0 << false;
    QTest::newRow("mode 1, report delivered") << int(Fate::Delivered) << 1 << true;
    QTest::newRow("mode 1, not yet due: never reported") << int(Fate::Delivered) << 2 << false;
}

void TestScanCycle::allClear()
{
    QFETCH(int, fate);
    QFETCH(int, mode);
    QFETCH(bool, expected);
    AllClearFixture f;
    f.mail.fate = FakeMailSender::Fate(fate);
    // Mode "2" here: mode 1 with a resend interval the outage never reaches, so nothing is mailed.
    f.mode = mode == 2 ? 1 : mode;
    // The outage lasts a little over 125 minutes, far below 600, so no report becomes due. With 0
    // in the box a silent device is due at every cycle.
    f.resendText = mode == 2 ? QStringLiteral("600") : QStringLiteral("0");
    f.loader.rows = {row(QStringLiteral("127.0.0.1"), QStringLiteral("Door"), 1),
                     row(QStringLiteral("127.0.0.2"), QStringLiteral("Gate"), 2),
                     row(QStringLiteral("127.0.0.3"), QStringLiteral("Dock"), 3)};
    f.answers(QStringLiteral("127.0.0.1"));
    QVERIFY(f.runCycleAt(T0));
    QVERIFY(f.runCycleAt(T0.addSecs(60)));
    // The outage dates from the first silent sweep, not from the second one a minute later.
    const QDateTime silentSince = T0;

    // Gate comes back; Dock stays silent.
    f.answers(QStringLiteral("127.0.0.2"), 7);
    // The offset is 7509 seconds, which the mail must split into 2 h 5 min 9 s.
    const QDateTime back = T0.addSecs(2 * 3600 + 5 * 60 + 9);
    QVERIFY(f.runCycleAt(back));
    // Gate is the second row and the log follows table order, so its line is at index 1.
    const QString gateLine = f.log.lines().at(1);
    QVERIFY(gateLine.startsWith(QLatin1String("OK- ")));

    const QList<FakeMailSender::Mail> allClears = f.mailsOfKind(notify::MessageKind::AllClear);
    if (!expected) {
        QVERIFY(allClears.isEmpty());
        return;
    }
    QCOMPARE(allClears.size(), 1);
    QCOMPARE(allClears.first().subject, QStringLiteral("Telvar - Email Notification (Reconnected Devices)"));
    QCOMPARE(allClears.first().body, gateLine + QStringLiteral("\r\n   Silent since ") +
                                         probe::dateTimeText(silentSince, f.locale) +
                                         QStringLiteral(", for 2 h 5 min 9 s\r\n"));
    QCOMPARE(allClears.first().recipients, f.recipients);
    QCOMPARE(allClears.first().account, f.account);
    // This cycle's failure report (Dock) went out first; the all-clear ends the cycle's mail.
    QCOMPARE(f.mail.kinds.last(), int(notify::MessageKind::AllClear));
    // Dock is still silent and mode 0 reports it in the same cycle, so its failure report must
    // stand directly before the all-clear.
    if (mode == 0)
        QCOMPARE(f.mail.kinds.at(f.mail.kinds.size() - 2), int(notify::MessageKind::FailureReport));

    // One all-clear per outage.
    QVERIFY(f.runCycleAt(back.addSecs(60)));
    QCOMPARE(f.mailsOfKind(notify::MessageKind::AllClear).size(), 1);
}

// The recovery is seen by a sweep that belongs to no cycle and therefore sends no mail. It has to
// stay collected until the next cycle, even though that cycle's own sweep finds nothing new about
// the device.
void TestScanCycle::allClearAfterAPingDeviceRecovery()
{
    AllClearFixture f;
    f.mail.fate = FakeMailSender::Fate::Delivered;
    f.loader.rows = {row(QStringLiteral("127.0.0.2"), QStringLiteral("Gate"), 2)};
    QVERIFY(f.runCycleAt(T0));
    // A Ping Device click sees the device back; the next cycle still tells the recipients.
    f.answers(QStringLiteral("127.0.0.2"));
    QSignalSpy swept(&f.sweep, &DeviceSweep::finished);
    QVERIFY(f.sweep.start());
    QVERIFY(swept.wait(5000));
    QVERIFY(f.mailsOfKind(notify::MessageKind::AllClear).isEmpty());
    QVERIFY(f.runCycleAt(T0.addSecs(90)));
    QCOMPARE(f.mailsOfKind(notify::MessageKind::AllClear).size(), 1);
}

namespace {
// The all-clear set-up with the alert gate between the sweep and the mail.
struct GateFixture : AllClearFixture
{
    AlertGate gate{states};
    const QString address = QStringLiteral("127.0.0.2");
    const DeviceKey key{QStringLiteral("127.0.0.2"), 2};

    GateFixture()
    {
        // The reports must count as told to the recipients, otherwise no outage would earn an
        // all-clear and the counts in the tests below would stay at 0.
        mail.fate = FakeMailSender::Fate::Delivered;
        cycle.setAlertGate(&gate);
        loader.rows = {row(QStringLiteral("127.0.0.1"), QStringLiteral("Door"), 1),
                       row(address, QStringLiteral("Gate"), 2)};
        answers(QStringLiteral("127.0.0.1"));
    }

    // Silence is made by removing the script entry, since the transport treats an address it
    // doesn't find there as not answering.
    void setAnswering(bool on)
    {
        if (on)
            answers(address);
        else
            transport.script->remove(address);
    }

    // Runs a cycle; true when it mailed a failure report naming the device.
    bool reportedIn(const QDateTime &when, bool *ok)
    {
        const qsizetype before = mailsOfKind(notify::MessageKind::FailureReport).size();
        *ok = runCycleAt(when);
        const QList<FakeMailSender::Mail> reports = mailsOfKind(notify::MessageKind::FailureReport);
        return reports.size() > before && reports.last().body.contains(QStringLiteral("IP: 127.0.0.2 ("));
    }

    // The device's log line of the last sweep: alert control never changes what is logged.
    bool loggedAs(const char *prefix) const { return log.lines().at(1).startsWith(QLatin1String(prefix)); }
};
} // namespace

// A device is reported once it has been silent for the set number of cycles in a row, and one
// answer starts the count again. With three and SSASSSA the count goes 1, 2, 0, 1, 2, 3, 0: one
// report at index 5 and one all-clear at index 6. Outages that never reach the number get no
// all-clear either.
void TestScanCycle::failCyclesWithAFlappingDevice_data()
{
    QTest::addColumn<int>("failCycles");
    QTest::addColumn<QString>("pattern");  // per cycle: S silent, A answering
    QTest::addColumn<QString>("reported"); // per cycle: R a report named the device, - none
    QTest::addColumn<int>("allClears");
    QTest::newRow("default: every silent cycle") << 1 << "SSASSA"
                                                 << "RR-RR-" << 2;
    QTest::newRow("three: flapping never reaches it") << 3 << "SSASSASS"
                                                      << "--------" << 0;
    QTest::newRow("three: reached, then every cycle") << 3 << "SSSSAS"
                                                      << "--RR--" << 1;
    QTest::newRow("three: the count starts again") << 3 << "SSASSSA"
                                                   << "-----R-" << 1;
    QTest::newRow("two: one answer in between") << 2 << "SASASA"
                                                << "------" << 0;
    QTest::newRow("ten") << 10 << "SSSSSSSSSS"
                         << "---------R" << 0;
}

void TestScanCycle::failCyclesWithAFlappingDevice()
{
    QFETCH(int, failCycles);
    QFETCH(QString, pattern);
    QFETCH(QString, reported);
    QFETCH(int, allClears);
    GateFixture f;
    f.gate.setFailCycles(failCycles);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const bool silent = pattern.at(i) == u'S';
        f.setAnswering(!silent);
        bool ok = false;
        // Cycles run a minute apart, but the gate counts cycles here, not minutes.
        const bool named = f.reportedIn(T0.addSecs(60 * i), &ok);
        QVERIFY(ok);
        QVERIFY2(named == (reported.at(i) == u'R'), qPrintable(QStringLiteral("cycle %1").arg(i)));
        // The log must show each silence even where the gate holds back the report.
        QVERIFY(f.loggedAs(silent ? "ER- " : "OK- "));
    }
    QCOMPARE(f.mailsOfKind(notify::MessageKind::AllClear).size(), allClears);
}

void TestScanCycle::mute_data()
{
    QTest::addColumn<int>("muteMinutes"); // 0: until it answers
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("reported");
    // Muted after the first cycle, which reported the device.
    QTest::newRow("one hour, still silent after it") << 60 << "SSSSS"
                                                     << "R--RR";
    QTest::newRow("one hour, back before its end") << 60 << "SSASS"
                                                   << "R--RR";
    QTest::newRow("until up: answers, then silent") << 0 << "SSSASS"
                                                    << "R---RR";
}

// The cycles fall at 0, 25, 50, 75 and 100 minutes. A mute until minute 60 covers those at 25 and
// 50, so a device still silent at 75 is reported again.
void TestScanCycle::mute()
{
    QFETCH(int, muteMinutes);
    QFETCH(QString, pattern);
    QFETCH(QString, reported);
    GateFixture f;
    // Cycles 25 minutes apart: a one-hour mute set after cycle 0 ends before cycle 3.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QDateTime at = T0.addSecs(25 * 60 * i);
        f.setAnswering(pattern.at(i) == u'A');
        bool ok = false;
        const bool named = f.reportedIn(at, &ok);
        QVERIFY(ok);
        QVERIFY2(named == (reported.at(i) == u'R'), qPrintable(QStringLiteral("cycle %1").arg(i)));
        QVERIFY(f.loggedAs(pattern.at(i) == u'A' ? "OK- " : "ER- "));
        // The mute is set after cycle 0, whose report therefore still goes out. Leaving until
        // unset makes the mute last until the device answers.
        if (i == 0) {
            DeviceMute mute;
            mute.at = at;
            mute.by = QStringLiteral("ops");
            if (muteMinutes > 0)
                mute.until = at.addSecs(60 * muteMinutes);
            QVERIFY(f.states.setMute(f.key, mute));
        }
    }
    // An expired or fulfilled mute is removed from the state, not merely ignored.
    QVERIFY(!f.states.find(f.key)->mute);
    // The key is the address together with the number. No device has this address with the number
    // 9, so the mute is refused.
    QVERIFY(!f.states.setMute(DeviceKey{f.address, 9}, DeviceMute{}));
}

// The device is loaded at 10:00:30 and muted until 10:12:30. At 10:10:30 it is due but held back,
// and at 10:13:30 it must be mailed. Had the held-back cycle stamped it, only three minute
// boundaries would have passed and it would wait until 10:20.
void TestScanCycle::mutedDeviceKeepsItsResendTurn()
{
    // Mode 1: the filter would stamp a due device that is held back, and a device whose mute ended
    // would then wait another resend interval.
    GateFixture f;
    f.mode = 1;
    f.resendText = QStringLiteral("10");
    bool ok = false;
    QVERIFY(!f.reportedIn(T0, &ok)); // loaded now: not due
    QVERIFY(ok);
    DeviceMute mute;
    mute.until = T0.addSecs(12 * 60);
    QVERIFY(f.states.setMute(f.key, mute));
    QVERIFY(!f.reportedIn(T0.addSecs(10 * 60), &ok)); // due, but muted
    QVERIFY(ok);
    QVERIFY(f.reportedIn(T0.addSecs(13 * 60), &ok)); // the mute is over: due at once
    QVERIFY(ok);
}

// An acknowledgement silences the reports of the current outage only. It ends with the recovery,
// so the next silence, one minute later, is reported again.
void TestScanCycle::acknowledge()
{
    GateFixture f;
    f.states.setCollectRecoveries(true);
    bool ok = false;
    QVERIFY(f.reportedIn(T0, &ok));
    QVERIFY(ok);
    // Only a silent device can be acknowledged.
    QVERIFY(!f.states.acknowledge(DeviceKey{QStringLiteral("127.0.0.1"), 1}, DeviceAcknowledgement{}));
    QVERIFY(f.states.acknowledge(f.key,
                                 DeviceAcknowledgement{T0, QStringLiteral("ops"), QStringLiteral("on it")}));
    QVERIFY(!f.reportedIn(T0.addSecs(60), &ok));
    QVERIFY(ok);
    QVERIFY(f.loggedAs("ER- "));
    QVERIFY(f.mailsOfKind(notify::MessageKind::AllClear).isEmpty());
    // Back: the reported outage still gets its all-clear, and the acknowledgement is gone.
    f.setAnswering(true);
    QVERIFY(!f.reportedIn(T0.addSecs(120), &ok));
    QVERIFY(ok);
    QCOMPARE(f.mailsOfKind(notify::MessageKind::AllClear).size(), 1);
    QVERIFY(!f.states.find(f.key)->acknowledgement);
    f.setAnswering(false);
    QVERIFY(f.reportedIn(T0.addSecs(180), &ok));
    QVERIFY(ok);
}

// Quiet hours put mail off instead of dropping it. The cycles at 10:10, 10:20 and 10:30 fall
// inside and mail nothing; the one at 11:00 is already outside, since the end time no longer
// belongs to the range, and sends what still matters.
void TestScanCycle::quietHours()
{
    // T0 is a Saturday at 10:00:30 local time.
    GateFixture f;
    const QuietSchedule::ParseResult parsed = QuietSchedule::parse(QStringLiteral("Sat 10:00-11:00"));
    QVERIFY(parsed.schedule);
    f.gate.setQuietHours(*parsed.schedule);
    f.loader.rows.append(row(QStringLiteral("127.0.0.3"), QStringLiteral("Dock"), 3));
    const DeviceKey dock{QStringLiteral("127.0.0.3"), 3};
    f.setAnswering(true);
    // A lambda rather than a stored list, because the reports are counted again after later
    // cycles.
    const auto failureReports = [&f] { return f.mailsOfKind(notify::MessageKind::FailureReport); };

    // Dock was mailed before the quiet hours; it comes back within them.
    f.transport.script->remove(QStringLiteral("127.0.0.3"));
    QVERIFY(f.runCycleAt(QDateTime(T0.date(), QTime(9, 50))));
    QCOMPARE(failureReports().size(), 1);
    // This mark is what later earns Dock its all-clear: its outage was mailed before the quiet
    // hours began.
    QVERIFY(f.states.find(dock)->outageReported);

    // Within them: Gate fails and comes back, Dock comes back; nothing is mailed.
    f.answers(QStringLiteral("127.0.0.3"));
    f.setAnswering(false);
    QVERIFY(f.runCycleAt(QDateTime(T0.date(), QTime(10, 10))));
    f.setAnswering(true);
    QVERIFY(f.runCycleAt(QDateTime(T0.date(), QTime(10, 20))));
    f.setAnswering(false);
    QVERIFY(f.runCycleAt(QDateTime(T0.date(), QTime(10, 30))));
    QVERIFY(f.loggedAs("ER- "));
    // The one mail is still the report from 9:50. Neither Gate's failures nor Dock's return has
    // added to it.
    QCOMPARE(f.mail.mails.size(), 1);

    // After them: one report of what is still silent, and the all-clear kept back for Dock.
    QVERIFY(f.runCycleAt(QDateTime(T0.date(), QTime(11, 0))));
    QCOMPARE(failureReports().size(), 2);
    QVERIFY(failureReports().last().body.contains(QStringLiteral("IP: 127.0.0.2 (")));
    QVERIFY(!failureReports().last().body.contains(QStringLiteral("IP: 127.0.0.3 (")));
    const QList<FakeMailSender::Mail> allClears = f.mailsOfKind(notify::MessageKind::AllClear);
    QCOMPARE(allClears.size(), 1);
    QVERIFY(allClears.first().body.contains(QStringLiteral("IP: 127.0.0.3 (")));
    // Gate's first outage began and ended within the quiet hours: no one hears of it.
    QVERIFY(!allClears.first().body.contains(QStringLiteral("IP: 127.0.0.2 (")));
}

// Provides a main() with a QCoreApplication and no GUI, which is enough for the event handling
// that the spies and timed waits need.
QTEST_GUILESS_MAIN(TestScanCycle)
#include "tst_scancycle.moc"
