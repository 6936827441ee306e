// The outage summary without a network: which subnets make a group, which device stands for each,
// and the lines a failure report begins with, for every way a trace can end.
#include "monitor/outagegroup.h"

#include <QHostAddress>
#include <QTest>
#include <QtEndian>

#include <cerrno>

using namespace monitor;
using namespace Qt::StringLiterals;
using Outcome = probe::DeviceSweep::Outcome;

namespace {

// Gives the address in host byte order, so adding a small integer steps to the next address. Text
// that QHostAddress cannot parse gives 0.
quint32 host(const char *text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

// `count` devices from `first` on, the first `silent` of them silent.
void add(std::vector<Outcome> &outcomes, const char *first, int count, int silent)
{
    for (int i = 0; i < count; ++i) {
        Outcome o;
        o.address = QHostAddress(host(first) + quint32(i)).toString();
        o.machNo = qint16(i);
        // With count 10 and silent 8, devices 0 to 7 are silent and 8 and 9 answer. With silent 0
        // everyone answers.
        o.answered = i >= silent;
        outcomes.push_back(o);
    }
}

// A trace of `target` whose farthest answer came from `last` at `hop` (null: nothing answered).
probe::PathTrace trace(const char *target, int hop, const char *last, bool reached = false)
{
    probe::PathTrace t;
    // A PathTrace holds its addresses in network byte order, while the fields of OutageGroup are
    // in host order. Without the swap the octets would come out reversed on a little-endian
    // machine.
    t.target = qToBigEndian<quint32>(host(target));
    t.lastHop = hop;
    // Address 0 goes with hop 0 and means that not even the first router answered.
    t.lastHopAddress = last ? qToBigEndian<quint32>(host(last)) : 0;
    t.reached = reached;
    return t;
}

} // namespace

// What OutageGroup::find makes of a sweep, written as "network devices silent traced" per group.
using GroupText = QStringList;

// Two table-driven tests that do not depend on each other: groups() runs OutageGroup::find over
// sweep outcomes, while lines() feeds hand-built, already traced groups to outageLines. A fault in
// the grouping therefore does not show up as a wrong report line.
class tst_OutageGroup : public QObject
{
    Q_OBJECT
private slots:
    void groups_data();
    void groups();
    void lines_data();
    void lines();
};

void tst_OutageGroup::groups_data()
{
    // The rows stream their values in the order of these columns, and the QFETCH calls in groups()
    // must use the same names and types.
    QTest::addColumn<std::vector<Outcome>>("outcomes");
    QTest::addColumn<int>("groupSize");
    QTest::addColumn<GroupText>("expected");

    std::vector<Outcome> eight;
    // Hosts .1 to .8 are silent, .9 and .10 answer. Eight silent devices meet a group size of 8,
    // so the limit is inclusive.
    add(eight, "198.18.12.1", 10, 8);
    QTest::newRow("exactly the group size") << eight << 8 << GroupText{u"198.18.12.0/24 10 8 198.18.12.1"_s};
    // Ten devices are present but only eight are silent, so it is the silent count that is held
    // against the group size, not the number of devices.
    QTest::newRow("one short of it") << eight << 9 << GroupText{};

    std::vector<Outcome> two;
    add(two, "198.18.13.100", 20, 20);
    add(two, "198.18.12.240", 40, 30); // 16 in .12, the rest spills into .13
    QTest::newRow(
        "two subnets in address order; spill-over counted where it lands; first silent in table order")
        << two << 8
        << GroupText{u"198.18.12.0/24 16 16 198.18.12.240"_s, u"198.18.13.0/24 44 34 198.18.13.100"_s};

    std::vector<Outcome> mixed;
    add(mixed, "198.18.20.1", 3, 0);
    // Hosts .1 to .3 come first but answer, so .100 is the one to trace. The subnet counts 3 + 9 =
    // 12 devices, 9 of them silent, and the two unreadable entries add to neither number.
    add(mixed, "198.18.20.100", 9, 9);
    Outcome bad;
    bad.address = QStringLiteral("no address");
    mixed.push_back(bad);
    mixed.push_back(bad);
    QTest::newRow("the first silent device stands for the subnet; unreadable addresses belong nowhere")
        << mixed << 2 << GroupText{u"198.18.20.0/24 12 9 198.18.20.100"_s};

    std::vector<Outcome> answering;
    add(answering, "198.18.30.1", 200, 0);
    QTest::newRow("every device answers") << answering << 2 << GroupText{};
}

void tst_OutageGroup::groups()
{
    QFETCH(std::vector<Outcome>, outcomes);
    QFETCH(int, groupSize);
    QFETCH(GroupText, expected);
    GroupText found;
    for (const OutageGroup &g : OutageGroup::find(outcomes, groupSize)) {
        // Finding groups does not trace anything. The trace stays empty until a later step fills
        // it in.
        QVERIFY(!g.trace);
        found << QStringLiteral("%1 %2 %3 %4")
                     .arg(g.networkText())
                     .arg(g.devices)
                     .arg(g.silent)
                     .arg(QHostAddress(g.traced).toString());
    }
    // Compares the whole list, so a missing group, an extra one or a different order fails as well
    // as a wrong number.
    QCOMPARE(found, expected);
}

void tst_OutageGroup::lines_data()
{
    QTest::addColumn<QList<OutageGroup>>("groups");
    QTest::addColumn<bool>("anyAnswered");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QList<bool>>("behindBreak");

    // The two base groups have 254 and 30 devices, which gives the 284 in the own-network lines.
    // Both stay untraced; the variants below are copies, so giving one a trace leaves the others
    // alone.
    OutageGroup a;
    a.network = host("198.18.12.0");
    a.devices = 254;
    a.silent = 250;
    a.traced = host("198.18.12.1");
    OutageGroup b = a;
    b.network = host("198.18.13.0");
    b.devices = 30;
    b.silent = 30;
    b.traced = host("198.18.13.4");

    OutageGroup broken = a;
    broken.trace = trace("198.18.12.1", 3, "198.18.0.5");
    OutageGroup reached = b;
    reached.trace = trace("198.18.13.4", 4, "198.18.13.4", true);
    OutageGroup silentAll = a;
    silentAll.trace = trace("198.18.12.1", 0, nullptr);
    OutageGroup silentB = b;
    silentB.trace = trace("198.18.13.4", 0, nullptr);
    OutageGroup noRoute = b;
    noRoute.trace = trace("198.18.13.4", 0, nullptr);
    // The local error tells this trace from silentB, where probes merely went unanswered. Both
    // have hop 0, and the summary is expected to treat them alike.
    noRoute.trace->localError = ENETUNREACH;

    const QString brokenLine = QStringLiteral(
        "Outage: 198.18.12.0/24 - 250 of 254 devices silent; the path ends after 198.18.0.5 (hop 3)");
    QTest::newRow("one break") << QList<OutageGroup>{broken} << true << QStringList{brokenLine}
                               << QList<bool>{true};
    // A path that reaches the traced device is no break, even with 30 of 30 devices silent in the
    // sweep. The routers that answered also rule out the own network, although anyAnswered is
    // false.
    QTest::newRow("a break and a subnet whose traced device answered")
        << QList<OutageGroup>{broken, reached} << false
        << QStringList{brokenLine,
                       QStringLiteral("Outage: 198.18.13.0/24 - 30 of 30 devices silent; the path reaches "
                                      "198.18.13.4 (hop 4)")}
        << QList<bool>{true, false};
    // The trace alone looks like a dead own network. One answering device elsewhere is enough to
    // keep the line about the subnet.
    QTest::newRow("hop 0 while devices elsewhere answer: the first hop is silent")
        << QList<OutageGroup>{silentAll} << true
        << QStringList{QStringLiteral("Outage: 198.18.12.0/24 - 250 of 254 devices silent; the path ends "
                                      "after this machine (hop 0)")}
        << QList<bool>{true};
    // Two groups fold into a single line, yet each still counts as behind a break.
    QTest::newRow("nothing answers anywhere: own network")
        << QList<OutageGroup>{silentAll, silentB} << false
        << QStringList{QStringLiteral("Outage: this machine's own network appears to be down - none of 284 "
                                      "devices and no router on the path to 2 subnets answers")}
        << QList<bool>{true, true};
    QTest::newRow("no route counts as nothing answering")
        << QList<OutageGroup>{silentAll, noRoute} << false
        << QStringList{QStringLiteral("Outage: this machine's own network appears to "
                                      "be down - none of 284 devices and no router "
                                      "on the path to 2 subnets answers")}
        << QList<bool>{true, true};
    QTest::newRow("a router answered somewhere: not the own network")
        << QList<OutageGroup>{silentAll, broken} << false
        << QStringList{QStringLiteral("Outage: 198.18.12.0/24 - 250 of 254 devices silent; the path ends "
                                      "after this machine (hop 0)"),
                       brokenLine}
        << QList<bool>{true, true};
    // Without a trace there is no evidence of where the path ends, so the group is not behind a
    // break either.
    QTest::newRow("untraced: said so, never the own network")
        << QList<OutageGroup>{a} << false
        << QStringList{QStringLiteral(
               "Outage: 198.18.12.0/24 - 250 of 254 devices silent; the path was not traced")}
        << QList<bool>{false};
    QTest::newRow("no groups: no lines") << QList<OutageGroup>{} << false << QStringList{} << QList<bool>{};
}

void tst_OutageGroup::lines()
{
    QFETCH(QList<OutageGroup>, groups);
    QFETCH(bool, anyAnswered);
    QFETCH(QStringList, expected);
    QFETCH(QList<bool>, behindBreak);
    // outageLines takes the device total from its caller. Here it is the sum over the groups, 254
    // + 30 = 284 in the rows with two.
    int devices = 0;
    for (const OutageGroup &g : std::as_const(groups))
        devices += g.devices;
    const QStringList lines = outageLines(groups, anyAnswered, devices);
    QCOMPARE(lines, expected);
    // isOwnNetworkDown sees nothing but the finished lines, so it has to stay in step with the
    // wording that outageLines produces.
    QCOMPARE(isOwnNetworkDown(lines), expected.size() == 1 && expected.first().contains(u"own network"));
    // Each row needs one behindBreak value per group, because the index runs over the groups.
    for (qsizetype i = 0; i < groups.size(); ++i)
        QCOMPARE(groups.at(i).behindBreak(), behindBreak.at(i));
}

QTEST_GUILESS_MAIN(tst_OutageGroup)
#include "tst_outagegroup.moc"
