// The IP Helper echo engine's routes and bounds (Windows), inside scripts/routed-rig.sh: the system's
// route lookup tells on-link targets from routed and local ones, and only on-link echoes are held
// to the bound.
#include "probe/icmphelperengine_windows.h"
#include "probe/icmpstatus.h"
#include "tst_echorecorder.h"

#include <QtEndian>
#include <QtTest>

#include <algorithm>

using namespace probe;

Q_DECLARE_METATYPE(probe::RouteDecision::Kind)

namespace {

quint32 address(quint8 a, quint8 b, quint8 c, quint8 d)
{
    return qToBigEndian(quint32(a) << 24 | quint32(b) << 16 | quint32(c) << 8 | d);
}

// 198.19.128.0 onwards: silent devices behind the router; 198.18.0.2 onwards: on-link, nobody there.
quint32 routedSilent(int index)
{
    return qToBigEndian(0xc6138000u + quint32(index));
}

quint32 onLinkSilent(int index)
{
    return qToBigEndian(0xc6120002u + quint32(index));
}

} // namespace

class TestIcmpHelperRoutes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void routeKinds_data();
    void routeKinds();
    void boundOnlyOnLink();
};

void TestIcmpHelperRoutes::initTestCase()
{
    if (qgetenv("TELVAR_RIG_KIND") != "routed")
        QFAIL("run this test through scripts/routed-rig.sh: it needs the rig's router and routes");
}

void TestIcmpHelperRoutes::routeKinds_data()
{
    QTest::addColumn<quint32>("target");
    QTest::addColumn<RouteDecision::Kind>("kind");
    QTest::addColumn<int>("status"); // of an echo there; -1: IpDestNetUnreachable or IpDestHostUnreachable
    QTest::newRow("router, on-link") << address(198, 18, 0, 254) << RouteDecision::OnLink << int(IpSuccess);
    QTest::newRow("behind the router") << address(198, 19, 0, 9) << RouteDecision::Routed << int(IpSuccess);
    QTest::newRow("router says unreachable")
        << address(198, 18, 2, 9) << RouteDecision::Routed << int(IpDestHostUnreachable);
    QTest::newRow("own address") << address(198, 18, 0, 1) << RouteDecision::Local << int(IpSuccess);
    QTest::newRow("loopback") << address(127, 0, 0, 9) << RouteDecision::Local << int(IpSuccess);
    QTest::newRow("no route") << address(198, 18, 128, 1) << RouteDecision::NoRoute << -1;
    QTest::newRow("unreachable route") << address(198, 18, 3, 1) << RouteDecision::NoRoute << -1;
}

void TestIcmpHelperRoutes::routeKinds()
{
    QFETCH(quint32, target);
    QFETCH(RouteDecision::Kind, kind);
    QFETCH(int, status);
    IcmpHelperEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    QCOMPARE(engine.route(target).kind, kind);
    EchoRecorder recorder(engine);
    recorder.send(3, target);
    QVERIFY(recorder.waitForTotal(1, 5000));
    const EchoRecorder::Outcome outcome = recorder.outcomes.value(3);
    if (status >= 0)
        QCOMPARE(outcome.status, status);
    else
        QVERIFY2(outcome.status == IpDestNetUnreachable || outcome.status == IpDestHostUnreachable,
                 qPrintable(QString::number(outcome.status)));
    if (kind == RouteDecision::NoRoute) // refused before any send
        QVERIFY2(outcome.atMs < 500, qPrintable(QString::number(outcome.atMs)));
}

void TestIcmpHelperRoutes::boundOnlyOnLink()
{
    // With 4 echoes in flight to on-link targets at most: 12 on-link devices that do not answer
    // take three rounds of the time-out, while 200 silent devices behind the router, sent after
    // them, all wait out their time-out at once.
    IcmpHelperEngine::Options options;
    options.maxInFlight = 4;
    IcmpHelperEngine engine(options);
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    EchoRecorder recorder(engine);
    const int onLink = 12;
    const int routed = 200;
    for (int i = 0; i < onLink; ++i)
        recorder.send(quint64(i), onLinkSilent(100 + i));
    for (int i = 0; i < routed; ++i)
        recorder.send(quint64(100 + i), routedSilent(i));
    QVERIFY(recorder.waitForTotal(onLink + routed, 10000));
    QCOMPARE(recorder.fromInsideSend, 0);
    QCOMPARE(engine.onLinkBound(), 4);
    QCOMPARE(recorder.peakOnLinkInFlight, 4);
    QVERIFY2(recorder.peakInFlight >= routed + 4, qPrintable(QString::number(recorder.peakInFlight)));
    // Rounds by lower bounds only: a busy machine delays a completion, never hastens one. The
    // (k+1)-th on-link completion cannot come before round k / 4 + 1 has timed out.
    QList<qint64> onLinkTimes;
    for (int i = 0; i < onLink; ++i) {
        const EchoRecorder::Outcome outcome = recorder.outcomes.value(quint64(i));
        QCOMPARE(outcome.status, int(IpReqTimedOut));
        onLinkTimes.append(outcome.atMs);
    }
    std::sort(onLinkTimes.begin(), onLinkTimes.end());
    for (int k = 0; k < onLink; ++k)
        QVERIFY2(onLinkTimes.at(k) >= (k / 4 + 1) * 990,
                 qPrintable(QStringLiteral("completion %1 at %2 ms").arg(k + 1).arg(onLinkTimes.at(k))));
    for (int i = 0; i < routed; ++i)
        QCOMPARE(recorder.outcomes.value(quint64(100 + i)).status, int(IpReqTimedOut));
}

QTEST_GUILESS_MAIN(TestIcmpHelperRoutes)
#include "tst_icmphelperroutes.moc"
