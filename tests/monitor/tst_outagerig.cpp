// The outage summary end to end on real echoes inside scripts/outage-rig.sh: four sites of 24
// devices behind a core router, links cut by the rig, one scan cycle per case with the real engine,
// sweep and tracer; only the loader and the mail sender are test doubles.
#include "common/fakedeviceloader.h"
#include "common/fakemailsender.h"
#include "common/riglink.h"
#include "monitor/checkreport.h"
#include "monitor/devicestates.h"
#include "monitor/devicestatustext.h"
#include "monitor/scancycle.h"
#include "monitor/statefeed.h"
#include "notify/reportassembly.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "probe/icmpechoengine_linux.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace monitor;

namespace {

// These two must match what the rig sets up. Their product, 96, also appears as a literal in the
// expected text for the cut own link.
constexpr int Sites = 4;
constexpr int DevicesPerSite = 24;

QString cutSite(int site)
{
    return QStringLiteral(
               "Outage: 198.19.%1.0/24 - 24 of 24 devices silent; the path ends after 198.18.0.254 (hop 1)")
        .arg(site);
}

} // namespace

// Each row cuts links, runs one scan cycle and then compares four results of it: the mail body,
// the device states, the status texts and the check's status line. They all come from the same
// sweep and traces, so they must agree on which devices are unreachable.
class tst_OutageRig : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void report_data();
    void report();
};

void tst_OutageRig::initTestCase()
{
    // A skip in initTestCase skips the whole class, so outside the rig no test tries to cut links.
    if (qEnvironmentVariable("TELVAR_RIG_KIND") != QStringLiteral("outage"))
        QSKIP("needs scripts/outage-rig.sh");
}

void tst_OutageRig::report_data()
{
    // Sites are numbered from 1 to 4; 0 is the link of this machine itself.
    QTest::addColumn<QList<int>>("cut");
    QTest::addColumn<int>("groupSize"); // 0: summary off
    QTest::addColumn<QStringList>("summary");
    QTest::addColumn<int>("unreachable");
    QTest::addColumn<QString>("checkNames"); // what the check's status line says of the breaks

    // The link is cut here too, so 24 devices are silent. With the summary off they are reported
    // one by one and none counts as unreachable.
    QTest::newRow("summary off: the report as always")
        << QList<int>{2} << 0 << QStringList{} << 0 << QString();
    // The expected fragment runs up to the bar, which shows that nothing else follows the break in
    // that part of the status line.
    QTest::newRow("one link cut mid-path")
        << QList<int>{2} << 8 << QStringList{cutSite(2)} << DevicesPerSite
        << QStringLiteral(
               "; unreachable: 198.19.2.0/24 (24 silent), the path ends after 198.18.0.254 (hop 1) |");
    QTest::newRow("two links cut")
        << QList<int>{2, 4} << 8 << QStringList{cutSite(2), cutSite(4)} << 2 * DevicesPerSite
        << QStringLiteral(
               "; unreachable: 198.19.2.0/24 (24 silent), the path ends after 198.18.0.254 (hop 1); "
               "unreachable: 198.19.4.0/24 (24 silent), the path ends after 198.18.0.254 (hop 1) |");
    // A whole site is silent, but 24 is below the group size of 25, so the report looks as it does
    // with the summary off.
    QTest::newRow("a group larger than its silent devices: no summary")
        << QList<int>{3} << 25 << QStringList{} << 0 << QString();
    // All four sites fall silent at once. The mail gets one line in place of four, while all 4 *
    // 24 = 96 devices still count as unreachable.
    QTest::newRow("own link cut: own network down")
        << QList<int>{0} << 8
        << QStringList{QStringLiteral(
               "Outage: this machine's own network appears to be down - none of 96 devices "
               "and no router on the path to 4 subnets answers")}
        << Sites * DevicesPerSite << QStringLiteral("; this machine's own network appears to be down |");
}

void tst_OutageRig::report()
{
    QFETCH(QList<int>, cut);
    QFETCH(int, groupSize);
    QFETCH(QStringList, summary);
    QFETCH(int, unreachable);
    QFETCH(QString, checkNames);

    for (int site : std::as_const(cut))
        QVERIFY(riglink::set(QStringLiteral("down"), site));
    // A failing QVERIFY or QCOMPARE returns from the function at once. The guard brings the links
    // up on that way out too, or the next row would start with a site still cut.
    const auto mend = qScopeGuard([&cut] {
        for (int site : std::as_const(cut))
            riglink::set(QStringLiteral("up"), site);
    });

    // What is passed to a later constructor is declared before it, so it is destroyed after the
    // objects that use it.
    inventory::DeviceTable table;
    probe::DeviceLog log;
    log.setEchoStream(nullptr);
    probe::IcmpEchoEngine engine;
    probe::DeviceSweep sweep(engine, table, log);
    fakes::FakeDeviceLoader loader(table, [] { return QDateTime::currentDateTime(); });
    // The machine number joins site and device: site 2, device 7 is 207. The numbers stay distinct
    // as long as a site has fewer than 100 devices.
    for (int site = 1; site <= Sites; ++site) {
        for (int device = 1; device <= DevicesPerSite; ++device)
            loader.rows.append({QStringLiteral("198.19.%1.%2").arg(site).arg(device),
                                QStringLiteral("Clock %1-%2").arg(site).arg(device),
                                qint16(site * 100 + device),
                                {}});
    }
    fakes::FakeMailSender mail;
    CycleInputs inputs{[] { return QStringLiteral("30"); }, [] { return QStringLiteral("10"); },
                       [] { return 0; }, [] { return QStringLiteral("agent@example.invalid"); },
                       [] { return QStringList{QStringLiteral("ops@example.invalid")}; }};
    ScanCycle cycle(log, table, loader, sweep, mail, inputs);
    cycle.setOutageSummary(groupSize);
    DeviceStates states;
    // The feed must exist before the tick, since it is what carries the cycle's results into the
    // states checked below.
    StateFeed feed(states, table, loader, sweep, mail, cycle);
    // Both spies are set up before the tick, because a spy records only what is emitted after its
    // creation.
    QSignalSpy traced(&cycle, &ScanCycle::outagesTraced);
    QSignalSpy finished(&cycle, &ScanCycle::cycleFinished);

    cycle.tick();
    // Runs the event loop until the cycle ends and fails after 15 seconds. All checks below need
    // the finished cycle.
    QVERIFY(finished.wait(15000));
    // The summary travels in the same mail as the device lines, not in one of its own.
    QCOMPARE(mail.mails.size(), 1);
    const QString deviceLines = notify::collectLog(log.lines(), QStringLiteral("ER"));
    QVERIFY(!deviceLines.isEmpty());
    // The exact comparison shows that the summary only goes in front, each line ended by CR LF,
    // and that no device line is dropped for it.
    QCOMPARE(mail.mails.first().body,
             summary.isEmpty() ? deviceLines
                               : summary.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n") + deviceLines);
    QCOMPARE(states.unreachableCount(), unreachable);
    for (const DeviceState &state : states.devices()) {
        if (!state.pathBreak.isEmpty())
            QVERIFY2(
                deviceStatusText(state, 1).startsWith(QStringLiteral("Unreachable, the path ends after")),
                qPrintable(deviceStatusText(state, 1)));
    }

    // The check mode's status line, from the same sweep and traces.
    const QList<OutageGroup> groups =
        traced.isEmpty() ? QList<OutageGroup>() : traced.first().first().value<QList<OutageGroup>>();
    // The traces of all groups arrive in one signal: two cut links still give one emission.
    // Without a group large enough nothing is traced, and the check gets an empty list.
    QCOMPARE(traced.size(), groupSize > 0 && !summary.isEmpty() ? 1 : 0);
    const CheckReport check =
        CheckReport::fromSweep(sweep.outcomes(), log.lines(), *CheckRange::parse(QStringLiteral("0")),
                               *CheckRange::parse(QStringLiteral("0")), 0, groups);
    QCOMPARE(int(check.status), int(CheckReport::Critical));
    const QString statusLine = check.text.section(u'\n', 0, 0);
    // Semicolons may also occur in the part after the bar, so only one in front of it would be
    // text about a break.
    if (checkNames.isEmpty())
        QVERIFY2(!statusLine.contains(u';') || statusLine.indexOf(u';') > statusLine.indexOf(u'|'),
                 qPrintable(statusLine));
    else
        QVERIFY2(statusLine.contains(checkNames), qPrintable(statusLine));
}

QTEST_GUILESS_MAIN(tst_OutageRig)
#include "tst_outagerig.moc"
