// The echo engine's bounds per route, on real sockets inside scripts/routed-rig.sh: on-link targets
// are held to the bound, targets behind the router and the host's own are not, and targets without
// a route end at once.
#include "probe/icmpechoengine_linux.h"
#include "probe/icmpstatus.h"
#include "tst_echorecorder.h"

#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>

using namespace probe;
using Kind = IcmpSocket::Kind;

Q_DECLARE_METATYPE(probe::IcmpSocket::Kind)

namespace {

quint32 address(const QByteArray &text)
{
    return quint32(inet_addr(text.constData()));
}

// 198.19.128.0 onwards: silent devices behind the router; 198.18.0.2 onwards: on-link, nobody there.
quint32 routedSilent(int index)
{
    return htonl(0xc6138000u + quint32(index));
}

quint32 onLinkSilent(int index)
{
    return htonl(0xc6120002u + quint32(index));
}

IcmpEchoEngine::Options optionsFor(Kind kind, int maxInFlight)
{
    IcmpEchoEngine::Options options;
    options.kind = kind;
    options.maxInFlight = maxInFlight;
    return options;
}

// Each row probes addresses of its own: an on-link address whose resolution failed in an earlier row
// draws an immediate host unreachable for a while.
void addKinds()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("first");
    QTest::newRow("ping socket") << Kind::Datagram << 0;
    QTest::newRow("raw socket") << Kind::Raw << 50;
}

} // namespace

class TestEchoRoutes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void boundOnlyOnLink_data() { addKinds(); }
    void boundOnlyOnLink();
    void routesRemembered();
};

void TestEchoRoutes::initTestCase()
{
    if (qgetenv("TELVAR_RIG_KIND") != "routed")
        QFAIL("run this test through scripts/routed-rig.sh: it needs the rig's router and routes");
}

void TestEchoRoutes::outcomes_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("atOnce"); // long before the time-out
    for (const auto &[name, kind, nobodyThere] : {std::tuple("ping socket", Kind::Datagram, "198.18.0.30"),
                                                  std::tuple("raw socket", Kind::Raw, "198.18.0.31")}) {
        QTest::addRow("%s: routed, answers", name)
            << kind << QByteArray("198.19.0.9") << int(IpSuccess) << true;
        QTest::addRow("%s: routed, silent", name)
            << kind << QByteArray("198.19.200.9") << int(IpReqTimedOut) << false;
        QTest::addRow("%s: routed, blackholed", name)
            << kind << QByteArray("198.19.255.9") << int(IpReqTimedOut) << false;
        QTest::addRow("%s: routed, unreachable", name)
            << kind << QByteArray("198.18.2.9") << int(IpDestHostUnreachable) << true;
        QTest::addRow("%s: on-link, answers", name)
            << kind << QByteArray("198.18.0.254") << int(IpSuccess) << true;
        QTest::addRow("%s: on-link, nobody there", name)
            << kind << QByteArray(nobodyThere) << int(IpReqTimedOut) << false;
        QTest::addRow("%s: no route", name)
            << kind << QByteArray("198.18.128.1") << int(IpDestNetUnreachable) << true;
        QTest::addRow("%s: unreachable route", name)
            << kind << QByteArray("198.18.3.1") << int(IpDestHostUnreachable) << true;
        QTest::addRow("%s: blackhole route", name)
            << kind << QByteArray("198.18.4.1") << int(IpBadDestination) << true;
    }
}

void TestEchoRoutes::outcomes()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(bool, atOnce);
    IcmpEchoEngine engine(optionsFor(kind, IcmpEchoEngine::DefaultMaxInFlight));
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    EchoRecorder recorder(engine);
    recorder.send(3, address(target));
    QVERIFY(recorder.waitForTotal(1, 5000));
    QTest::qWait(50);
    QCOMPARE(recorder.total, 1);
    QCOMPARE(recorder.fromInsideSend, 0);
    const EchoRecorder::Outcome outcome = recorder.outcomes.value(3);
    QCOMPARE(outcome.status, status);
    if (atOnce)
        QVERIFY2(outcome.atMs < 500, qPrintable(QString::number(outcome.atMs)));
    else
        QVERIFY2(outcome.atMs >= 990, qPrintable(QString::number(outcome.atMs)));
    QCOMPARE(engine.inFlight(), 0);
    QCOMPARE(engine.onLinkInFlight(), 0);
}

void TestEchoRoutes::boundOnlyOnLink()
{
    // With 4 echoes in flight to on-link targets at most: 12 on-link devices that do not answer take
    // three rounds of the time-out, while 200 silent devices behind the router, sent after them, all
    // wait out their time-out at once, and an answering device behind the router is not held up.
    QFETCH(Kind, kind);
    QFETCH(int, first);
    IcmpEchoEngine engine(optionsFor(kind, 4));
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    QCOMPARE(engine.onLinkBound(), 4);
    EchoRecorder recorder(engine);
    const int onLink = 12;
    const int routed = 200;
    for (int i = 0; i < onLink; ++i)
        recorder.send(quint64(i), onLinkSilent(first + i));
    for (int i = 0; i < routed; ++i)
        recorder.send(quint64(100 + i), routedSilent(first * routed + i));
    recorder.send(1000, address("198.19.0.1"));
    recorder.send(1001, address("198.18.0.254"));
    QVERIFY(recorder.waitForTotal(onLink + routed + 2, 8000));
    QCOMPARE(recorder.fromInsideSend, 0);
    QCOMPARE(recorder.peakOnLinkInFlight, 4);
    QVERIFY2(recorder.peakInFlight >= routed + 4, qPrintable(QString::number(recorder.peakInFlight)));
    QList<int> onLinkRounds(3, 0);
    for (int i = 0; i < onLink; ++i) {
        const EchoRecorder::Outcome outcome = recorder.outcomes.value(quint64(i));
        QCOMPARE(outcome.status, int(IpReqTimedOut));
        QVERIFY2(outcome.atMs >= 990 && outcome.atMs < 3900, qPrintable(QString::number(outcome.atMs)));
        ++onLinkRounds[int(outcome.atMs / 1000) - 1];
    }
    QCOMPARE(onLinkRounds, QList<int>({4, 4, 4}));
    for (int i = 0; i < routed; ++i) {
        const EchoRecorder::Outcome outcome = recorder.outcomes.value(quint64(100 + i));
        QCOMPARE(outcome.status, int(IpReqTimedOut));
        QVERIFY2(outcome.atMs < 1900, qPrintable(QString::number(outcome.atMs)));
    }
    // The answering device behind the router goes at once; the on-link one waits its turn behind
    // the on-link devices sent before it.
    const EchoRecorder::Outcome routedAnswer = recorder.outcomes.value(1000);
    QCOMPARE(routedAnswer.status, int(IpSuccess));
    QVERIFY2(routedAnswer.atMs < 500, qPrintable(QString::number(routedAnswer.atMs)));
    const EchoRecorder::Outcome onLinkAnswer = recorder.outcomes.value(1001);
    QCOMPARE(onLinkAnswer.status, int(IpSuccess));
    QVERIFY2(onLinkAnswer.atMs >= 2900, qPrintable(QString::number(onLinkAnswer.atMs)));
}

void TestEchoRoutes::routesRemembered()
{
    // The engine asks the kernel about an address once; a route added later counts only once the
    // decisions are cleared.
    const quint32 target = address("198.18.6.1");
    IcmpEchoEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    EchoRecorder recorder(engine);
    recorder.send(1, target);
    QVERIFY(recorder.waitForTotal(1, 3000));
    QCOMPARE(recorder.outcomes.value(1).status, int(IpDestNetUnreachable));
    const QStringList route = {QStringLiteral("198.18.6.0/24"), QStringLiteral("dev"), QStringLiteral("lo")};
    QCOMPARE(
        QProcess::execute(
            QStringLiteral("ip"),
            QStringList{QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("local")} + route),
        0);
    const auto removeRoute = qScopeGuard([&] {
        QProcess::execute(
            QStringLiteral("ip"),
            QStringList{QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("local")} + route);
    });
    recorder.send(2, target);
    QVERIFY(recorder.waitForTotal(2, 3000));
    QCOMPARE(recorder.outcomes.value(2).status, int(IpDestNetUnreachable));
    QCOMPARE(engine.route(target).kind, RouteDecision::NoRoute);
    engine.clearRoutes();
    QCOMPARE(engine.route(target).kind, RouteDecision::Local);
    recorder.send(3, target);
    QVERIFY(recorder.waitForTotal(3, 3000));
    QCOMPARE(recorder.outcomes.value(3).status, int(IpSuccess));
    QCOMPARE(recorder.fromInsideSend, 0);
}

QTEST_GUILESS_MAIN(TestEchoRoutes)
#include "tst_echoroutes.moc"
