/*
 * Drives monitor::DeviceStates with hand-made tables, sweeps, mailed reports, restored history and
 * outage traces, and checks its rows, counts and signals. The usual path is a table() given to
 * setTable(), which makes the rows, then outcome() values given to applySweep(), which change a
 * row's status and open or close its outage. The text of an outcome's line ties the steps
 * together: the row keeps it as lastLine, and markReported() finds the row by it again. The
 * history may hand back outages, holds and answering times before or after the first table, so
 * several tests swap that order. The last tests cover the hourly counts of a single DeviceState
 * and the texts of the all-clear.
 */
#include "inventory/devicetable.h"
#include "monitor/allclear.h"
#include "monitor/devicestates.h"
#include "monitor/devicestatustext.h"

#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

using namespace monitor;
using namespace Qt::StringLiterals;
using Outcome = probe::DeviceSweep::Outcome;

namespace {
// Given in UTC, so the zone that main() sets does not move it. It is also a full hour, which the
// availability test builds on when it adds whole hours and one minute.
const QDateTime t0 = QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC);

// The order of the entries matters: tests reach rows by index in devices() and expect them in this
// order.
inventory::DeviceTable table(const QList<inventory::DeviceEntry> &entries)
{
    inventory::DeviceTable t;
    t.Devices = entries;
    return t;
}

// The outcome carries the fixed name "n" whatever the table calls the device. Sweeps still reach
// their rows, because a device is known by its address and machine number.
Outcome outcome(const QString &address, qint16 machNo, bool answered, const QDateTime &at, quint32 rtt = 3)
{
    // The time is part of the line, so the same device gives a different line in a later sweep,
    // and markReported() can tell the line of one outage from that of the next.
    const QString line = (answered ? QStringLiteral("OK- ") : QStringLiteral("ER- ")) + address +
                         QLatin1Char('/') + QString::number(machNo) + at.toString(Qt::ISODate);
    return Outcome{address, QStringLiteral("n"), machNo, answered, rtt, at, line};
}
} // namespace

// Qt Test runs a slot whose name ends in _data first and then calls the slot of the same name once
// for each row it added. Each slot builds its own objects, so none depends on what another left
// behind.
class tst_DeviceStates : public QObject
{
    Q_OBJECT
private slots:
    void statusSinceAndOutages();
    void identityAcrossReloads_data();
    void identityAcrossReloads();
    void reportedOnlyForMailedLines();
    void reportedLinesInAnyOrder_data();
    void reportedLinesInAnyOrder();
    void restoredOutageKeepsItsStart();
    void answeringSinceAfterRestart_data();
    void answeringSinceAfterRestart();
    void availabilityOverTheLastDay_data();
    void availabilityOverTheLastDay();
    void mutesAreCopiedWithTheState();
    void recoveriesForTheAllClear();
    void restoredReportedOutageGetsItsAllClear();
    void outageLength_data();
    void outageLength();
    void countsFollowEveryChange();
    void holdsAcrossARestart();
    void unreachableBehindABreak();
};

void tst_DeviceStates::unreachableBehindABreak()
{
    // Two subnets silent; the trace finds the path to .12 broken after a router and reaches the
    // traced device of .13 (its devices are silent themselves).
    DeviceStates states;
    const QString a = u"198.18.12.1"_s, b = u"198.18.12.2"_s, c = u"198.18.13.1"_s, d = u"198.18.14.1"_s;
    states.setTable(table({{a, u"A"_s, 1, {}}, {b, u"B"_s, 2, {}}, {c, u"C"_s, 3, {}}, {d, u"D"_s, 4, {}}}));
    states.applySweep({outcome(a, 1, false, t0), outcome(b, 2, true, t0), outcome(c, 3, false, t0),
                       outcome(d, 4, true, t0)},
                      t0, t0);
    OutageGroup broken;
    broken.network = 0xC6120C00; // 198.18.12.0
    broken.trace = probe::PathTrace{};
    broken.trace->lastHop = 3;
    // Unlike the network above, the hop address is in network byte order, hence the conversion.
    // Without it a little-endian machine would read the address backwards.
    broken.trace->lastHopAddress = qToBigEndian<quint32>(0xC6120005); // 198.18.0.5
    OutageGroup reached;
    reached.network = 0xC6120D00;
    reached.trace = probe::PathTrace{};
    reached.trace->reached = true;
    reached.trace->lastHop = 2;
    // Set up after the sweep, so it counts only the changes that the outage groups make.
    QSignalSpy changed(&states, &DeviceStates::statesChanged);
    states.applyOutageGroups({broken, reached});
    // Both groups are applied as one change, with one signal.
    QCOMPARE(changed.size(), 1);
    const QString end = pathEndText(broken);
    // The row keeps the same text that pathEndText() makes for the group. Only A gets it: B lies
    // in the broken network too, but it answers.
    QCOMPARE(states.find({a, 1})->pathBreak, end);
    QCOMPARE(states.find({b, 2})->pathBreak, QString()); // answers
    QCOMPARE(states.find({c, 3})->pathBreak, QString()); // silent itself
    QCOMPARE(states.unreachableCount(), 1);
    QCOMPARE(states.count(DeviceStatus::Silent), 2); // still silent for every count
    // One sweep has failed so far. With 1 as the second argument the text has no count, with 3 it
    // shows that failure as "1 of 3". The path's end follows in both cases.
    QCOMPARE(deviceStatusText(*states.find({a, 1}), 1), u"Unreachable, "_s + end);
    QCOMPARE(deviceStatusText(*states.find({a, 1}), 3), u"Unreachable (1 of 3), "_s + end);
    QCOMPARE(deviceStatusText(*states.find({c, 3}), 1), u"Silent"_s);
    states.applyOutageGroups({broken, reached});
    QCOMPARE(changed.size(), 1); // nothing new

    // The next sweep says nothing of paths until its own trace.
    states.applySweep({outcome(a, 1, false, t0.addSecs(30)), outcome(b, 2, true, t0.addSecs(30)),
                       outcome(c, 3, false, t0.addSecs(30)), outcome(d, 4, true, t0.addSecs(30))},
                      t0.addSecs(30), t0.addSecs(30));
    // A is silent in this sweep as well, yet it goes back to plain "Silent": applySweep() drops
    // the path break of the trace before, and only another applyOutageGroups() could set it again.
    QCOMPARE(states.unreachableCount(), 0);
    QCOMPARE(deviceStatusText(*states.find({a, 1}), 1), u"Silent"_s);
}

void tst_DeviceStates::holdsAcrossARestart()
{
    // The agent restarts in the middle of a mute and an acknowledgement: the history hands them
    // back before the first table is loaded.
    DeviceStates states;
    // Connected before the restore, so that a signal sent by restoreHolds() or by setTable() would
    // be counted too.
    QSignalSpy holds(&states, &DeviceStates::holdChanged);
    const QString a = QStringLiteral("127.0.0.1"), b = QStringLiteral("127.0.0.2"),
                  c = QStringLiteral("127.0.0.3");
    const DeviceKey ka{a, 1}, kb{b, 2}, kc{c, 3};
    // Begun ten minutes before t0 and due to end an hour after it.
    const DeviceMute timed{t0.addSecs(3600), t0.addSecs(-600), u"ops"_s, u"maintenance"_s};
    // An invalid end time means that the mute lasts until the device answers.
    const DeviceMute untilUp{QDateTime(), t0.addSecs(-600), u"ops"_s, QString()};
    states.restoreHolds({{ka, timed}, {kb, untilUp}},
                        {{kc, DeviceAcknowledgement{t0, u"lead"_s, u"seen"_s}}});
    states.setTable(table({{a, u"A"_s, 1, {}}, {b, u"B"_s, 2, {}}, {c, u"C"_s, 3, {}}}));
    QVERIFY(states.find(ka)->mute);
    QCOMPARE(states.find(ka)->mute->until, timed.until);
    QCOMPARE(states.find(ka)->mute->comment, timed.comment);
    QVERIFY(states.find(kb)->mute);
    QCOMPARE(states.find(kc)->acknowledgement->by, u"lead"_s);
    QCOMPARE(holds.size(), 0); // nothing new to write back

    // Every device answers: the timed mute stays until its end, the others end.
    states.applySweep({outcome(a, 1, true, t0), outcome(b, 2, true, t0), outcome(c, 3, true, t0)}, t0, t0);
    // Of the three holds this sweep ends two, B's mute without an end and C's acknowledgement, and
    // sends one holdChanged for each. A's answer does not touch its timed mute.
    QVERIFY(states.find(ka)->mute);
    QVERIFY(!states.find(kb)->mute);
    QVERIFY(!states.find(kc)->acknowledgement);
    QCOMPARE(holds.size(), 2);
    // The end time itself no longer belongs to the mute: one second before it the mute holds, at
    // exactly 3600 s it is gone.
    states.expireMutes(t0.addSecs(3599));
    QVERIFY(states.find(ka)->mute);
    states.expireMutes(t0.addSecs(3600));
    QVERIFY(!states.find(ka)->mute);
    QCOMPARE(holds.size(), 3);
    QCOMPARE(holds.last().first().value<DeviceKey>(), ka);
    // An acknowledgement needs a silent device; a mute a listed one.
    QVERIFY(!states.acknowledge(ka, DeviceAcknowledgement{}));
    // Machine number 9 is not in the table, although its address is. The mute is refused because
    // the whole key must match.
    QVERIFY(!states.setMute(DeviceKey{a, 9}, untilUp));
    states.applySweep({outcome(a, 1, false, t0.addSecs(60))}, t0.addSecs(60), t0.addSecs(60));
    // The same call was refused a moment ago while A answered. The sweep in between made A silent,
    // and that alone makes the difference.
    QVERIFY(states.acknowledge(ka, DeviceAcknowledgement{}));
}

void tst_DeviceStates::countsFollowEveryChange()
{
    // count() is kept up to date as statuses change; after every step it must agree with the rows.
    DeviceStates states;
    // Compares count() with a fresh count over the rows and with the numbers expected, so counts
    // that are wrong in the same way as the rows are caught as well. A failed check returns from
    // the lambda only, and `step` names the place in the output.
    auto verifyCounts = [&](const char *step, int unknown, int answering, int silent) {
        // Indexed by the status, so it needs the three statuses to have the values 0 to 2. A
        // fourth status would need a larger array.
        int seen[3] = {};
        for (const DeviceState &state : states.devices())
            ++seen[int(state.status)];
        QVERIFY2(states.count(DeviceStatus::Unknown) == seen[int(DeviceStatus::Unknown)], step);
        QVERIFY2(states.count(DeviceStatus::Answering) == seen[int(DeviceStatus::Answering)], step);
        QVERIFY2(states.count(DeviceStatus::Silent) == seen[int(DeviceStatus::Silent)], step);
        QVERIFY2(states.count(DeviceStatus::Unknown) == unknown, step);
        QVERIFY2(states.count(DeviceStatus::Answering) == answering, step);
        QVERIFY2(states.count(DeviceStatus::Silent) == silent, step);
    };
    const QString a = QStringLiteral("127.0.0.1"), b = QStringLiteral("127.0.0.2"),
                  c = QStringLiteral("127.0.0.3"), d = QStringLiteral("127.0.0.4");
    verifyCounts("empty", 0, 0, 0);
    states.setTable(table({{a, u"A"_s, 1, {}}, {b, u"B"_s, 2, {}}, {c, u"C"_s, 3, {}}}));
    verifyCounts("loaded", 3, 0, 0);
    // C is left out of this sweep and stays unknown: a sweep changes only the devices it has
    // outcomes for.
    states.applySweep({outcome(a, 1, true, t0), outcome(b, 2, false, t0)}, t0, t0);
    verifyCounts("swept", 1, 1, 1);
    states.applySweep({outcome(a, 1, false, t0.addSecs(30)), outcome(b, 2, false, t0.addSecs(30)),
                       outcome(c, 3, true, t0.addSecs(30))},
                      t0, t0.addSecs(30));
    verifyCounts("swept again", 0, 1, 2);

    // B leaves, D comes; a sweep of the old table still reaches the retired B, not the counts.
    states.setTable(table({{a, u"A"_s, 1, {}}, {c, u"C"_s, 3, {}}, {d, u"D"_s, 4, {}}}));
    verifyCounts("reloaded", 1, 1, 1);
    // B answers here while it is off the table. Its status changes out of sight, which shows only
    // when B returns at the end and adds one to the answering devices, not to the silent ones.
    states.applySweep({outcome(a, 1, false, t0.addSecs(60)), outcome(b, 2, true, t0.addSecs(60)),
                       outcome(c, 3, true, t0.addSecs(60))},
                      t0, t0.addSecs(60));
    verifyCounts("old table swept", 1, 1, 1);

    // What the history remembers makes the unprobed D silent.
    states.restore({RestoredOutage{{d, 4}, t0.addSecs(-600), false}}, {});
    verifyCounts("restored", 0, 1, 2);

    // The same devices again, renamed: rows and counts stay.
    states.setTable(table({{a, u"A2"_s, 1, {}}, {c, u"C2"_s, 3, {}}, {d, u"D2"_s, 4, {}}}));
    verifyCounts("renamed", 0, 1, 2);
    // The name is taken from the new table although the row itself stays.
    QCOMPARE(states.devices().front().name, u"A2"_s);

    // B returns as it was left: answering.
    states.setTable(table({{a, u"A"_s, 1, {}}, {b, u"B"_s, 2, {}}, {c, u"C"_s, 3, {}}, {d, u"D"_s, 4, {}}}));
    verifyCounts("B back", 0, 2, 2);
}

void tst_DeviceStates::statusSinceAndOutages()
{
    DeviceStates states;
    // Made before the first sweep, so the record at index i belongs to sweep i.
    QSignalSpy recorded(&states, &DeviceStates::sweepRecorded);
    states.setTable(table({{QStringLiteral("127.0.0.1"), QStringLiteral("Door"), 1, {}}}));
    QCOMPARE(states.devices().front().status, DeviceStatus::Unknown);
    QCOMPARE(states.count(DeviceStatus::Unknown), 1);

    const QString a = QStringLiteral("127.0.0.1");
    states.applySweep({outcome(a, 1, false, t0)}, t0, t0);
    states.applySweep({outcome(a, 1, false, t0.addSecs(30))}, t0, t0.addSecs(30));
    // This reference is read again after the next sweep, so applySweep() must update the row in
    // place. A setTable() in between could replace the rows.
    const DeviceState &s = states.devices().front();
    QCOMPARE(s.status, DeviceStatus::Silent);
    QCOMPARE(s.since, t0); // a second failure does not move "since"
    QCOMPARE(s.failuresInRow, 2);
    QVERIFY(!s.lastAnswer.isValid());

    states.applySweep({outcome(a, 1, true, t0.addSecs(60), 7)}, t0, t0.addSecs(60));
    QCOMPARE(s.status, DeviceStatus::Answering);
    QCOMPARE(s.since, t0.addSecs(60));
    QCOMPARE(s.failuresInRow, 0);
    // The answer's round trip is 7 ms instead of the helper's default of 3, so the value must come
    // from this very outcome.
    QCOMPARE(s.lastRoundTripMs, std::optional<quint32>(7));
    QCOMPARE(s.lastAnswer, t0.addSecs(60));

    QCOMPARE(recorded.count(), 3);
    // Each sweep sends a record, even one without a change: the three sweeps give an opened
    // outage, nothing, and a closed one.
    const auto changes = [&](int i) { return recorded.at(i).at(0).value<SweepRecord>().changes; };
    QCOMPARE(changes(0).size(), 1);
    QCOMPARE(changes(0).front().kind, OutageChange::Kind::Opened);
    QCOMPARE(changes(1).size(), 0);
    QCOMPARE(changes(2).front().kind, OutageChange::Kind::Closed);
    QCOMPARE(changes(2).front().at, t0.addSecs(60));
}

void tst_DeviceStates::identityAcrossReloads_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("machNo");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("keepsState");

    // The quotes, comma, line break and umlaut must come through unchanged, as a name is only
    // shown and has no part in the identity.
    QTest::newRow("renamed") << "127.0.0.1" << 1 << "Door \"new\", 1st\nfloor ü" << true;
    QTest::newRow("moved to another address") << "127.0.0.9" << 1 << "Door" << false;
    QTest::newRow("other machine number") << "127.0.0.1" << 2 << "Door" << false;
}

void tst_DeviceStates::identityAcrossReloads()
{
    QFETCH(QString, address);
    QFETCH(int, machNo);
    QFETCH(QString, name);
    QFETCH(bool, keepsState);

    DeviceStates states;
    states.setTable(table({{QStringLiteral("127.0.0.1"), QStringLiteral("Door"), 1, {}}}));
    states.applySweep({outcome(QStringLiteral("127.0.0.1"), 1, false, t0)}, t0, t0);
    // In the two rows with another key, this load retires the first device and brings in an
    // unknown one. In the renamed row the device stays.
    states.setTable(table({{address, name, qint16(machNo), {}}}));
    QCOMPARE(states.devices().size(), size_t(1));
    const DeviceState &s = states.devices().front();
    QCOMPARE(s.name, name);
    QCOMPARE(s.status, keepsState ? DeviceStatus::Silent : DeviceStatus::Unknown);
    QCOMPARE(s.since, keepsState ? t0 : QDateTime());

    // Removed and re-added: the device comes back as it was.
    states.setTable(table({{QStringLiteral("127.0.0.1"), QStringLiteral("Door"), 1, {}},
                           {QStringLiteral("127.0.0.1"), QStringLiteral("Twin"), 1, {}}}));
    QCOMPARE(states.devices().size(), size_t(1)); // one row per identity
    // In the rows with another key this state comes from the retired device: it was off the table
    // for one load and still knows that it has been silent since t0.
    QCOMPARE(states.devices().front().status, DeviceStatus::Silent);
    QCOMPARE(states.devices().front().since, t0);
}

void tst_DeviceStates::reportedOnlyForMailedLines()
{
    DeviceStates states;
    states.setTable(table({{QStringLiteral("127.0.0.2"), QStringLiteral("A"), 1, {}},
                           {QStringLiteral("127.0.0.3"), QStringLiteral("B"), 2, {}}}));
    const Outcome a = outcome(QStringLiteral("127.0.0.2"), 1, false, t0);
    const Outcome b = outcome(QStringLiteral("127.0.0.3"), 2, false, t0);
    states.applySweep({a, b}, t0, t0);
    // Connected after the sweep and before the first report, so it counts reports only.
    QSignalSpy reported(&states, &DeviceStates::outagesReported);
    states.markReported(a.line, t0.addSecs(5));
    QVERIFY(states.devices().at(0).outageReported);
    QVERIFY(!states.devices().at(1).outageReported);
    QCOMPARE(reported.count(), 1);
    states.markReported(a.line, t0.addSecs(6)); // already reported: no second change
    QCOMPARE(reported.count(), 1);

    // An answer ends the outage; the next one starts unreported.
    states.applySweep({outcome(QStringLiteral("127.0.0.2"), 1, true, t0.addSecs(30)), b}, t0, t0.addSecs(30));
    states.applySweep({outcome(QStringLiteral("127.0.0.2"), 1, false, t0.addSecs(60)), b}, t0,
                      t0.addSecs(60));
    // The mark belongs to the outage, not to the device. If it survived the answer at 30 s, the
    // outage that starts at 60 s would count as already mailed.
    QVERIFY(!states.devices().at(0).outageReported);
}

void tst_DeviceStates::reportedLinesInAnyOrder_data()
{
    // Rows 0-5 silent, row 6 answering. A report is given as row numbers (its device lines, in the
    // order given) and other lines (-1: a summary line, -2: a note); the rows it marks, in table order.
    QTest::addColumn<QList<int>>("report");
    QTest::addColumn<QList<int>>("marked");
    QTest::newRow("in table order") << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("summary lines first")
        << QList<int>{-1, -1, 0, 1, 2, 3, 4, 5} << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("some left out") << QList<int>{0, 2, 5, -2} << QList<int>{0, 2, 5};
    // The changes come out in table order whatever the order of the lines: a report of rows 5, 1,
    // 0, 4 marks 0, 1, 4, 5.
    QTest::newRow("out of order") << QList<int>{5, 1, 0, 4} << QList<int>{0, 1, 4, 5};
    QTest::newRow("answering row and a note") << QList<int>{6, -2, 1} << QList<int>{1};
    // A repeated line marks its row once and gives one change, not two.
    QTest::newRow("a line twice") << QList<int>{1, 1, 2} << QList<int>{1, 2};
    QTest::newRow("only other lines") << QList<int>{-1, -2} << QList<int>{};
    QTest::newRow("empty") << QList<int>{} << QList<int>{};
}

void tst_DeviceStates::reportedLinesInAnyOrder()
{
    QFETCH(QList<int>, report);
    QFETCH(QList<int>, marked);

    QList<inventory::DeviceEntry> entries;
    std::vector<Outcome> outcomes;
    for (int i = 0; i < 7; ++i) {
        const QString address = u"127.0.0.%1"_s.arg(i + 2);
        entries.append({address, u"D%1"_s.arg(i), qint16(i + 1), {}});
        outcomes.push_back(outcome(address, qint16(i + 1), i == 6, t0));
    }
    // Only CR LF ends a line: a lone CR or LF is part of it.
    outcomes[5].line = u"ER- \nodd\rname\r"_s;
    DeviceStates states;
    states.setTable(table(entries));
    states.applySweep(outcomes, t0, t0);

    // The device lines are read back from the rows after the sweep, so row 5 contributes its line
    // with the lone CR and LF characters.
    QStringList lines;
    for (const int row : report)
        lines.append(row >= 0    ? states.devices()[size_t(row)].lastLine
                     : row == -1 ? u"Outage: 127.0.0.0/24 - 6 of 7 devices silent"_s
                                 : u"This report replaces 2 earlier ones"_s);
    QSignalSpy reported(&states, &DeviceStates::outagesReported);
    const QDateTime at = t0.addSecs(5);
    // Every line ends in CR LF, the last one too. An empty report is passed as an empty string,
    // not as a single line break.
    states.markReported(lines.isEmpty() ? QString() : lines.join(u"\r\n") + u"\r\n", at);

    QList<int> got;
    for (int i = 0; i < 7; ++i) {
        if (states.devices()[size_t(i)].outageReported)
            got.append(i);
    }
    QCOMPARE(got, marked);
    // One signal carries all rows of a report, and a report that marks nothing sends none.
    QCOMPARE(reported.count(), marked.isEmpty() ? 0 : 1);
    // Without a signal the spy is empty, and first() below must not be called on an empty list.
    if (marked.isEmpty())
        return;
    const auto changes = reported.first().first().value<QList<OutageChange>>();
    QCOMPARE(changes.size(), marked.size());
    for (qsizetype i = 0; i < changes.size(); ++i) {
        QCOMPARE(changes.at(i).key, states.devices()[size_t(marked.at(i))].key);
        QCOMPARE(changes.at(i).kind, OutageChange::Kind::Reported);
        QCOMPARE(changes.at(i).at, at);
    }
}

void tst_DeviceStates::restoredOutageKeepsItsStart()
{
    const DeviceKey key{QStringLiteral("127.0.0.2"), 1};
    DeviceStates states;
    // The history answers before the first load has finished.
    states.restore({RestoredOutage{key, t0, true}}, {});
    // Until now there was no row to put the outage on. It was kept by key and is applied when the
    // table brings that device.
    states.setTable(table({{key.address, QStringLiteral("A"), key.machNo, {}}}));
    QCOMPARE(states.devices().front().status, DeviceStatus::Silent);
    QCOMPARE(states.devices().front().since, t0);
    QVERIFY(states.devices().front().outageReported);

    // Still silent after the restart at 10:00: still "since 09:00", and no new outage opens.
    QSignalSpy recorded(&states, &DeviceStates::sweepRecorded);
    states.applySweep({outcome(key.address, key.machNo, false, t0.addSecs(3600))}, t0, t0.addSecs(3600));
    QCOMPARE(states.devices().front().since, t0);
    // The outage is already in the history. Another Opened change here would record it a second
    // time, with the later start.
    QVERIFY(recorded.at(0).at(0).value<SweepRecord>().changes.isEmpty());
}

void tst_DeviceStates::answeringSinceAfterRestart_data()
{
    // What the history says (none: no word), when the restore arrives, and what the first sweeps
    // of the new run find; then the device's Since and whether it is the history's start.
    QTest::addColumn<bool>("restored");
    QTest::addColumn<bool>("historyBegan");
    QTest::addColumn<bool>("beforeTable");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("sinceSweep"); // -1: the restored time
    QTest::addColumn<bool>("sinceHistoryBegan");
    const QList<bool> up{true}, upDownUp{true, false, true}, down{false};
    QTest::newRow("last outage ended") << true << false << false << up << -1 << false;
    QTest::newRow("no outage in the history") << true << true << false << up << -1 << true;
    QTest::newRow("restored before the table") << true << false << true << up << -1 << false;
    QTest::newRow("no history of it") << false << false << false << up << 0 << false;
    QTest::newRow("silent after the restart") << true << false << false << down << 0 << false;
    // The restored time holds only until the device falls silent. After up, down, up the device
    // answers since sweep 2, at t0 + 120 s, and that start is no longer the history's.
    QTest::newRow("answers again after a new outage") << true << true << false << upDownUp << 2 << false;
}

void tst_DeviceStates::answeringSinceAfterRestart()
{
    QFETCH(bool, restored);
    QFETCH(bool, historyBegan);
    QFETCH(bool, beforeTable);
    QFETCH(QList<bool>, answers);
    QFETCH(int, sinceSweep);
    QFETCH(bool, sinceHistoryBegan);
    const DeviceKey key{QStringLiteral("127.0.0.2"), 1};
    // Three days back, so it cannot be mistaken for the time of a sweep.
    const QDateTime ended = t0.addDays(-3);
    const QList<RestoredAnswering> answering =
        restored ? QList<RestoredAnswering>{RestoredAnswering{key, ended, historyBegan}}
                 : QList<RestoredAnswering>{};
    DeviceStates states;
    // With the table loaded first, the restore finds the row; the other way round, the answer has
    // to wait for it. Both must end in the same state.
    if (beforeTable)
        states.restore({}, {}, answering);
    states.setTable(table({{key.address, QStringLiteral("A"), key.machNo, {}}}));
    if (!beforeTable)
        states.restore({}, {}, answering);
    // Nothing is claimed before a sweep of this run has heard the device.
    QCOMPARE(states.devices().front().status, DeviceStatus::Unknown);
    QVERIFY(!states.devices().front().since.isValid());
    for (int i = 0; i < answers.size(); ++i) {
        // The sweeps are a minute apart, so that sinceSweep can name one of them: sweep i is at t0
        // + 60 * i seconds.
        const QDateTime at = t0.addSecs(60 * i);
        states.applySweep({outcome(key.address, key.machNo, answers[i], at)}, at, at);
    }
    const DeviceState &state = states.devices().front();
    // The restored time shows only if the first sweep hears the device. In the row that finds it
    // silent, Since is that sweep's own time, although the history had an answering time for it.
    QCOMPARE(state.since, sinceSweep < 0 ? ended : t0.addSecs(60 * sinceSweep));
    QCOMPARE(state.sinceHistoryBegan, sinceHistoryBegan);
}

// One step on a device's hourly counts: an echo (`restored` false; `sent` 1, `answered` 0 or 1)
// or an hour handed back by the history. Hours are relative to t0's.
struct HourStep
{
    int hour;
    bool restored;
    int sent;
    int answered;
};
// Lets QTest::addColumn() and QFETCH() carry a list of steps through Qt's meta types.
Q_DECLARE_METATYPE(HourStep)

static HourStep echo(int hour, bool answered)
{
    return {hour, false, 1, answered ? 1 : 0};
}
static HourStep kept(int hour, int sent, int answered)
{
    return {hour, true, sent, answered};
}

void tst_DeviceStates::availabilityOverTheLastDay_data()
{
    QTest::addColumn<QList<HourStep>>("steps");
    QTest::addColumn<int>("at");          // the hour asked about, relative to t0's
    QTest::addColumn<double>("expected"); // -1 for none

    QTest::newRow("no echoes") << QList<HourStep>{} << 0 << -1.0;
    // The last hour holds two answers out of three and the hour before it one out of one: 3 of 4
    // is 75.
    QTest::newRow("this hour and the one before")
        << QList<HourStep>{echo(-1, true), echo(0, true), echo(0, false), echo(0, true)} << 0 << 75.0;
    // The day is the hour asked about and the 23 before it, so the miss at -24 is out and the
    // answer at -23 is in.
    QTest::newRow("an hour older than a day is left out")
        << QList<HourStep>{echo(-24, false), echo(-23, true)} << 0 << 100.0;
    QTest::newRow("a day later nothing counts")
        << QList<HourStep>{echo(-1, true), echo(0, false)} << 24 << -1.0;
    // Asked at hour 25, the day runs from hour 2 to 25 and holds the two answers at 23 and 25. If
    // the miss of hour 0 were still there for the skipped hour 24, the share would be two thirds.
    QTest::newRow("a gap of hours clears the hours it skips")
        << QList<HourStep>{echo(0, false), echo(1, false), echo(23, true), echo(25, true)} << 25 << 100.0;
    QTest::newRow("a gap of more than a day clears every hour")
        << QList<HourStep>{echo(0, false), echo(1, false), echo(30, true)} << 30 << 100.0;
    QTest::newRow("a slot reused a day later starts from nothing")
        << QList<HourStep>{echo(0, false), echo(24, true)} << 24 << 100.0;
    QTest::newRow("an echo in an earlier hour of the day still counts")
        << QList<HourStep>{echo(5, true), echo(3, false)} << 5 << 50.0;
    // The echo at -30 is more than a day before the newest hour. It is not dropped as too old: the
    // counts start again from it.
    QTest::newRow("a clock set back by a day starts afresh")
        << QList<HourStep>{echo(0, false), echo(-30, true)} << -30 << 100.0;
    // The answer in hour 2 lies after the hour asked about and is left out, so just the miss of
    // hour 0 counts. The result is 0, not "none".
    QTest::newRow("asked about an hour before the newest")
        << QList<HourStep>{echo(0, false), echo(2, true)} << 1 << 0.0;
    QTest::newRow("restored hours") << QList<HourStep>{kept(-3, 10, 5), kept(-1, 10, 10)} << 0 << 75.0;
    QTest::newRow("restored in any order") << QList<HourStep>{kept(-1, 10, 10), kept(-3, 10, 5)} << 0 << 75.0;
    QTest::newRow("a restored hour older than the newest day is dropped")
        << QList<HourStep>{echo(0, true), kept(-24, 100, 0)} << 0 << 100.0;
    // Added up, the miss and the four answers would give 80. Replacing the hour gives 4 of 4.
    QTest::newRow("a restored hour replaces that hour's counts")
        << QList<HourStep>{echo(0, false), kept(0, 4, 4)} << 0 << 100.0;
    // The hour is full when the miss arrives, so the miss changes neither number and the share
    // stays at all but one.
    QTest::newRow("counting stops at the cap, keeping the share")
        << QList<HourStep>{kept(0, HourCount::MaxEchoes, HourCount::MaxEchoes - 1), echo(0, false)} << 0
        << 100.0 * (HourCount::MaxEchoes - 1) / HourCount::MaxEchoes;
}

void tst_DeviceStates::availabilityOverTheLastDay()
{
    QFETCH(QList<HourStep>, steps);
    QFETCH(int, at);
    QFETCH(double, expected);
    // Hours are counted from the epoch. The steps and `at` are offsets from this number.
    const qint64 hour = t0.toSecsSinceEpoch() / 3600;
    DeviceState state;
    for (const HourStep &step : steps) {
        if (step.restored)
            state.hours.restore({qint32(hour + step.hour), quint16(step.sent), quint16(step.answered)});
        else
            state.count(hour + step.hour, step.answered == 1);
    }
    // One minute into the hour asked about, so rounding down gives that hour.
    const std::optional<double> share = state.availability24h(t0.addSecs(3600 * at + 60));
    // Without any echoes there is no share, and -1 keeps that apart from a true 0.
    QCOMPARE(share.value_or(-1.0), expected);
}

void tst_DeviceStates::mutesAreCopiedWithTheState()
{
    DeviceState original;
    original.mute = DeviceMute{{}, t0, u"ops"_s, u"maintenance"_s};
    DeviceState copy = original;
    // The copy must own its mute and acknowledgement: a later change to the original may not show
    // in it, nor may the reset() further down.
    original.mute->by = u"someone else"_s;
    original.acknowledgement = DeviceAcknowledgement{t0, u"ops"_s, {}};
    QVERIFY(copy.mute);
    QCOMPARE(copy.mute->by, u"ops"_s);
    QVERIFY(!copy.acknowledgement);
    copy = original;
    QCOMPARE(copy.mute->by, u"someone else"_s);
    QVERIFY(copy.acknowledgement);
    original.mute.reset();
    QVERIFY(copy.mute);
    // `copy` is not read after this, as its contents have moved on.
    DeviceState moved = std::move(copy);
    QVERIFY(moved.mute && moved.acknowledgement);
}

void tst_DeviceStates::recoveriesForTheAllClear()
{
    const QString a = QStringLiteral("127.0.0.1"), b = QStringLiteral("127.0.0.2"),
                  c = QStringLiteral("127.0.0.3"), d = QStringLiteral("127.0.0.4");
    DeviceStates states;
    states.setTable(table({{a, QStringLiteral("A"), 1, {}},
                           {b, QStringLiteral("B"), 2, {}},
                           {c, QStringLiteral("C"), 3, {}},
                           {d, QStringLiteral("D"), 4, {}}}));
    auto sweep = [&](const QDateTime &at, bool upA, bool upB, bool upC, bool upD) {
        states.applySweep(
            {outcome(a, 1, upA, at), outcome(b, 2, upB, at), outcome(c, 3, upC, at), outcome(d, 4, upD, at)},
            at, at);
    };
    // Off: nothing is noted.
    sweep(t0, false, true, true, true);
    // A is silent here and its line counts as mailed, so the answer that follows would be a
    // recovery if collecting were on.
    states.markReported(states.devices()[0].lastLine, t0);
    sweep(t0.addSecs(30), true, true, true, true);
    QVERIFY(states.takeRecoveries().isEmpty());

    // Switching it on does not bring back the recovery from before: the first takeRecoveries()
    // below returns only those of the later sweeps.
    states.setCollectRecoveries(true);
    sweep(t0.addSecs(60), false, false, false, false);
    // A, B and D were mailed; C's outage never was.
    states.markReported(
        QStringList{states.devices()[0].lastLine, states.devices()[1].lastLine, states.devices()[3].lastLine}
            .join(u"\r\n"),
        t0.addSecs(61));
    // D comes back, then goes silent again before the cycle asks: its new outage is the news.
    sweep(t0.addSecs(90), false, false, false, true);
    // A and B recover from a mailed outage. C recovers too, but nobody was told that it was
    // silent, so it gets no all-clear.
    sweep(t0.addSecs(120), true, true, true, false);
    // Read after the last sweep, so these are the lines of the answers and not of the outage.
    const QString lineB = states.devices()[1].lastLine;
    const QString lineA = states.devices()[0].lastLine;

    const QList<Recovery> taken = states.takeRecoveries();
    QCOMPARE(taken.size(), 2);
    // In table order, with the outage's start and the answer that ended it.
    QCOMPARE(taken[0].key, (DeviceKey{a, 1}));
    QCOMPARE(taken[0].line, lineA);
    QCOMPARE(taken[0].silentSince, t0.addSecs(60));
    QCOMPARE(taken[0].answeredAt, t0.addSecs(120));
    QCOMPARE(taken[1].key, (DeviceKey{b, 2}));
    QCOMPARE(taken[1].line, lineB);
    // Taken once.
    QVERIFY(states.takeRecoveries().isEmpty());
}

void tst_DeviceStates::restoredReportedOutageGetsItsAllClear()
{
    // Both devices answer the first sweep of this run. They differ only in whether the run before
    // had reported them.
    const QString a = QStringLiteral("127.0.0.1"), b = QStringLiteral("127.0.0.2");
    const QDateTime start = t0.addSecs(-3600);
    DeviceStates states;
    // Must come before the sweep, as recoveries are noted only while collecting is on.
    states.setCollectRecoveries(true);
    // The previous run mailed A's outage but not B's.
    states.restore({RestoredOutage{{a, 1}, start, true}, RestoredOutage{{b, 2}, start, false}}, {});
    states.setTable(table({{a, QStringLiteral("A"), 1, {}}, {b, QStringLiteral("B"), 2, {}}}));
    states.applySweep({outcome(a, 1, true, t0), outcome(b, 2, true, t0)}, t0, t0);
    const QList<Recovery> taken = states.takeRecoveries();
    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken[0].key, (DeviceKey{a, 1}));
    // The start is the one the history gave, not the start of this run.
    QCOMPARE(taken[0].silentSince, start);
    // The history keeps UTC; the all-clear says the start in local time, as the log lines do
    // (this test runs half an hour off UTC, see main()).
    QCOMPARE(allClearBody(taken, QLocale::c()),
             taken[0].line +
                 QStringLiteral("\r\n   Silent since 16 Dec 2026 13:30:00, for 1 h 0 min 0 s\r\n"));
}

void tst_DeviceStates::outageLength_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0 s";
    // A negative length, as after a clock set back, is shown as zero.
    QTest::newRow("clock went back") << qint64(-5) << "0 s";
    QTest::newRow("seconds") << qint64(45) << "45 s";
    QTest::newRow("minutes") << qint64(125) << "2 min 5 s";
    // Smaller units are written even when they are zero, while larger ones that are zero are left
    // out.
    QTest::newRow("whole hour") << qint64(3600) << "1 h 0 min 0 s";
    QTest::newRow("days") << qint64(2 * 86400 + 3 * 3600 + 4 * 60 + 5) << "2 d 3 h 4 min 5 s";
}

void tst_DeviceStates::outageLength()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    // The namespace is needed here: inside the class the plain name would find this test slot
    // before the function.
    QCOMPARE(monitor::outageLength(seconds), text);
}

int main(int argc, char *argv[])
{
    // Has to be set before anything converts to local time. The sign is the POSIX one, so -05:30
    // is a zone ahead of UTC: 08:00 UTC is shown as 13:30, the time the all-clear test expects.
    // The tests need a main() of their own for this.
    qputenv("TZ", "TST-05:30");
    QCoreApplication app(argc, argv);
    tst_DeviceStates test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicestates.moc"
