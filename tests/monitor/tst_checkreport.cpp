/*
 * Checks how a device sweep becomes the status and text of a monitoring plugin. Threshold texts
 * are parsed into CheckRange objects, and CheckReport::fromSweep() weighs the number of silent
 * devices against a warning and a critical range. Its text is compared character by character: a
 * status line with performance data after the bar, then the detail lines. The range tests run
 * first, and the report tests build on them by dereferencing parsed ranges unchecked. Outage
 * groups come from OutageGroup::find(), with path traces filled in by hand.
 */
#include "monitor/checkrange.h"
#include "monitor/checkreport.h"

#include <QTest>
#include <QtEndian>

using monitor::CheckRange;
using monitor::CheckReport;
using Outcome = probe::DeviceSweep::Outcome;

class tst_CheckReport : public QObject
{
    Q_OBJECT
private slots:
    void range_data();
    void range();
    void badRange_data();
    void badRange();
    void report_data();
    void report();
    void databaseTextCannotBreakTheFormat();
    void heldDevicesAreTold_data();
    void heldDevicesAreTold();
    void breaksAreNamed_data();
    void breaksAreNamed();
};

// A value alerts when it lies outside the range, and both ends belong to the range. A lone N means
// 0 to N, so -1 alerts for "2"; "N:" has no upper end and "~:N" no lower one. A leading @ turns
// the answer round.
void tst_CheckReport::range_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("alerts");

    QTest::newRow("N inside") << "3" << 3.0 << false;
    QTest::newRow("N above") << "2" << 3.0 << true;
    QTest::newRow("N below zero") << "2" << -1.0 << true;
    QTest::newRow("0 with 0") << "0" << 0.0 << false;
    QTest::newRow("0 with 1") << "0" << 1.0 << true;
    QTest::newRow("N: below") << "5:" << 4.0 << true;
    QTest::newRow("N: at") << "5:" << 5.0 << false;
    QTest::newRow("N: far above") << "5:" << 1e9 << false;
    QTest::newRow("~:N at") << "~:3" << 3.0 << false;
    QTest::newRow("~:N above") << "~:3" << 4.0 << true;
    QTest::newRow("~:N very low") << "~:3" << -1e9 << false;
    QTest::newRow("A:B start inclusive") << "3:5" << 3.0 << false;
    QTest::newRow("A:B end inclusive") << "3:5" << 5.0 << false;
    QTest::newRow("A:B below") << "3:5" << 2.0 << true;
    QTest::newRow("A:B above") << "3:5" << 6.0 << true;
    QTest::newRow("@A:B inside") << "@1:3" << 2.0 << true;
    // With @ the ends still count as inside, so 1 alerts here although it is the very start.
    QTest::newRow("@A:B at start") << "@1:3" << 1.0 << true;
    QTest::newRow("@A:B outside") << "@1:3" << 4.0 << false;
    // @2 stands for 0 to 2 turned round, so 0 alerts.
    QTest::newRow("@N inside") << "@2" << 0.0 << true;
    QTest::newRow("decimal") << "1.5" << 2.0 << true;
}

void tst_CheckReport::range()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(bool, alerts);
    const auto range = CheckRange::parse(text);
    // Must come before the dereference below, as parse() returns an empty optional for a text it
    // refuses.
    QVERIFY(range);
    QCOMPARE(range->alerts(value), alerts);
}

// A text has to be valid as a whole. Reading "3x" as 3 or "1,5" as 1 would silently set a
// threshold nobody asked for.
void tst_CheckReport::badRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("start above end") << "5:1";
    QTest::newRow("empty") << "";
    QTest::newRow("only @") << "@";
    QTest::newRow("word") << "many";
    QTest::newRow("trailing junk") << "3x";
    QTest::newRow("two colons") << "1:2:3";
    QTest::newRow("~ alone") << "~:";
    QTest::newRow("comma") << "1,5";
}

void tst_CheckReport::badRange()
{
    QFETCH(QString, text);
    QVERIFY(!CheckRange::parse(text));
}

namespace {
// line merely repeats the name. The detail lines of a report come from the separate list given to
// fromSweep().
Outcome outcome(const QString &address, const QString &name, qint16 machNo, bool answered, quint32 rtt = 0)
{
    Outcome o;
    o.address = address;
    o.name = name;
    o.machNo = machNo;
    o.answered = answered;
    o.roundTripMs = rtt;
    o.line = name;
    return o;
}
} // namespace

// The fields after "silent=" are value, warning, critical, minimum and maximum. "silent=1;0;1;0;3"
// means one silent device, warning range 0, critical range 1, and 3 devices in all. rtt_max is in
// seconds, so 12 ms reads 0.012s.
void tst_CheckReport::report_data()
{
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("critical");
    QTest::addColumn<int>("silentCount");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("firstLine");

    QTest::newRow("all answer") << "0"
                                << "0" << 0 << int(CheckReport::Ok)
                                << "DEVICES OK - 0 of 3 silent | silent=0;0;0;0;3 rtt_max=0.012s;;;0;";
    QTest::newRow("one silent, defaults") << "0"
                                          << "0" << 1 << int(CheckReport::Critical)
                                          << "DEVICES CRITICAL - 1 of 3 silent: Gate (127.0.0.2/2) | "
                                             "silent=1;0;0;0;3 rtt_max=0.012s;;;0;";
    // 1 lies outside the range 0 but inside 0 to 1, so only the warning range alerts.
    QTest::newRow("one silent, warning only") << "0"
                                              << "1" << 1 << int(CheckReport::Warning)
                                              << "DEVICES WARNING - 1 of 3 silent: Gate (127.0.0.2/2) | "
                                                 "silent=1;0;1;0;3 rtt_max=0.012s;;;0;";
    QTest::newRow("critical wins")
        << "0"
        << "1" << 2 << int(CheckReport::Critical)
        << "DEVICES CRITICAL - 2 of 3 silent: Gate (127.0.0.2/2), Door (127.0.0.3/3) | "
           "silent=2;0;1;0;3 rtt_max=0.012s;;;0;";
    // 3 lies inside 0 to 5, so the status is OK although nothing answers; the silent devices are
    // listed all the same. Without any answer there is no round trip, and rtt_max becomes U.
    QTest::newRow("none answer")
        << "5"
        << "5" << 3 << int(CheckReport::Ok)
        << "DEVICES OK - 3 of 3 silent: Reception (127.0.0.1/1), Gate (127.0.0.2/2), "
           "Door (127.0.0.3/3) | silent=3;5;5;0;3 rtt_max=U;;;0;";
}

void tst_CheckReport::report()
{
    QFETCH(QString, warning);
    QFETCH(QString, critical);
    QFETCH(int, silentCount);
    QFETCH(int, status);
    QFETCH(QString, firstLine);

    // The comparisons silence Gate first, then Door, then Reception: with silentCount 2, 2 < 3
    // holds for Reception alone. Reception's 12 ms is the maximum while it answers. With 3 silent
    // the 12 is still passed in, so U also shows that round trips of silent devices are ignored.
    std::vector<Outcome> outcomes{
        outcome(QStringLiteral("127.0.0.1"), QStringLiteral("Reception"), 1, silentCount < 3, 12),
        outcome(QStringLiteral("127.0.0.2"), QStringLiteral("Gate"), 2, silentCount < 1),
        outcome(QStringLiteral("127.0.0.3"), QStringLiteral("Door"), 3, silentCount < 2, 4)};
    const QStringList lines{QStringLiteral("line one"), QStringLiteral("line two")};
    const auto report =
        CheckReport::fromSweep(outcomes, lines, *CheckRange::parse(warning), *CheckRange::parse(critical));
    QCOMPARE(int(report.status), status);
    QCOMPARE(report.text, firstLine + QStringLiteral("\nline one\nline two\n"));
}

// A bar starts the performance data and a line feed ends the status line, so a name holding either
// could forge a part of the report.
void tst_CheckReport::databaseTextCannotBreakTheFormat()
{
    const std::vector<Outcome> outcomes{
        outcome(QStringLiteral("127.0.0.9"), QStringLiteral("Gate|crit=99\nDEVICES OK\r"), 4, false)};
    const auto report = CheckReport::fromSweep(outcomes, {QStringLiteral("ER- Gate|x=1 down")},
                                               *CheckRange::parse(QStringLiteral("0")),
                                               *CheckRange::parse(QStringLiteral("0")));
    const QStringList lines = report.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).count(QLatin1Char('|')), 1);
    // Characters are replaced one for one: the bar by a slash, line feed and carriage return by a
    // blank each. The second blank at the end is the one that stands before the bracket with the
    // address.
    QVERIFY(
        lines.at(0).startsWith(QLatin1String("DEVICES CRITICAL - 1 of 1 silent: Gate/crit=99 DEVICES OK  ")));
    QVERIFY(!lines.at(1).contains(QLatin1Char('|')));
    QVERIFY(!report.text.contains(QLatin1Char('\r')));

    // A message without a sweep gets the same replacements, and its text ends in a single line
    // feed.
    const auto unknown = CheckReport::unknown(QStringLiteral("bad | thing\nsecond"));
    QCOMPARE(unknown.text, QStringLiteral("DEVICES UNKNOWN - bad / thing second\n"));
    QCOMPARE(unknown.status, CheckReport::Unknown);
}

// Held devices are passed as a mere count. They add a remark to the line but change neither the 1
// silent nor the total of 2.
void tst_CheckReport::heldDevicesAreTold_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("none: the line as always")
        << 0 << "DEVICES CRITICAL - 1 of 2 silent: Gate (127.0.0.2/2) | silent=1;0;0;0;2 rtt_max=0.012s;;;0;";
    QTest::newRow("muted or acknowledged: told, status unchanged")
        << 2
        << "DEVICES CRITICAL - 1 of 2 silent: Gate (127.0.0.2/2), 2 muted/acknowledged | "
           "silent=1;0;0;0;2 rtt_max=0.012s;;;0;";
}

void tst_CheckReport::heldDevicesAreTold()
{
    QFETCH(int, held);
    QFETCH(QString, firstLine);
    const std::vector<Outcome> outcomes{
        outcome(QStringLiteral("127.0.0.1"), QStringLiteral("Reception"), 1, true, 12),
        outcome(QStringLiteral("127.0.0.2"), QStringLiteral("Gate"), 2, false)};
    const auto report = CheckReport::fromSweep(outcomes, {}, *CheckRange::parse(QStringLiteral("0")),
                                               *CheckRange::parse(QStringLiteral("0")), held);
    QCOMPARE(int(report.status), int(CheckReport::Critical));
    QCOMPARE(report.text, firstLine + QStringLiteral("\n"));
}

void tst_CheckReport::breaksAreNamed_data()
{
    QTest::addColumn<bool>("oneAnswers");
    QTest::addColumn<int>("lastHop");
    QTest::addColumn<bool>("reached");
    QTest::addColumn<QString>("firstLine");
    // %1 is the number of devices: 3 when C answers, 2 when it is left out.
    const QString silent =
        QStringLiteral("DEVICES CRITICAL - 2 of %1 silent: A (198.18.12.1/1), B (198.18.12.2/2)");
    QTest::newRow("break after a router")
        << true << 3 << false
        << silent.arg(3) + QStringLiteral("; unreachable: 198.18.12.0/24 (2 silent), the path ends after "
                                          "198.18.0.5 (hop 3) | silent=2;0;0;0;3 rtt_max=0.012s;;;0;");
    QTest::newRow("traced device answered: no break")
        << true << 4 << true << silent.arg(3) + QStringLiteral(" | silent=2;0;0;0;3 rtt_max=0.012s;;;0;");
    // With no answer and no hop the fault is put down to this machine's own network, and no subnet
    // is named.
    QTest::newRow("nothing answers at all")
        << false << 0 << false
        << silent.arg(2) + QStringLiteral("; this machine's own network appears to be down | "
                                          "silent=2;0;0;0;2 rtt_max=U;;;0;");
}

void tst_CheckReport::breaksAreNamed()
{
    QFETCH(bool, oneAnswers);
    QFETCH(int, lastHop);
    QFETCH(bool, reached);
    QFETCH(QString, firstLine);
    std::vector<Outcome> outcomes{outcome(QStringLiteral("198.18.12.1"), QStringLiteral("A"), 1, false),
                                  outcome(QStringLiteral("198.18.12.2"), QStringLiteral("B"), 2, false)};
    if (oneAnswers)
        outcomes.push_back(outcome(QStringLiteral("198.18.20.1"), QStringLiteral("C"), 3, true, 12));
    QList<monitor::OutageGroup> groups = monitor::OutageGroup::find(outcomes, 2);
    // A and B share a /24 and form one group; C answers and adds none. first() below needs this
    // check.
    QCOMPARE(groups.size(), 1);
    probe::PathTrace trace;
    // The trace holds addresses in network byte order, while traced and the router's literal are
    // in host order, hence the conversions.
    trace.target = qToBigEndian<quint32>(groups.first().traced);
    trace.lastHop = lastHop;
    trace.reached = reached;
    const quint32 router = qToBigEndian<quint32>(0xC6120005); // 198.18.0.5
    // A finished trace ends at the target, a broken one at the router, and one without any hop has
    // no address, which is 0.
    trace.lastHopAddress = reached ? trace.target : lastHop ? router : 0;
    groups.first().trace = trace;
    const auto report = CheckReport::fromSweep(outcomes, {}, *CheckRange::parse(QStringLiteral("0")),
                                               *CheckRange::parse(QStringLiteral("0")), 0, groups);
    // Unreachable devices still count as silent for the thresholds.
    QCOMPARE(int(report.status), int(CheckReport::Critical));
    QCOMPARE(report.text, firstLine + QStringLiteral("\n"));
}

QTEST_GUILESS_MAIN(tst_CheckReport)
#include "tst_checkreport.moc"
