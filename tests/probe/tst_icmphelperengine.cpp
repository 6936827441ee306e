// The IP Helper echo engine (Windows) on the system's own ICMP service, inside the private network
// namespace of scripts/rig.sh (under wine, whose ICMP service sends from the namespace).
#include "probe/icmphelperengine_windows.h"
#include "probe/icmpstatus.h"
#include "probe/threadedechotransport.h"
#include "tst_echorecorder.h"
#include "tst_rigaddresses.h"

#include <QtTest>

#include <memory>

using namespace probe;
using namespace rigaddress;

namespace {

using Recorder = EchoRecorder;

} // namespace

class TestIcmpHelperEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void errorDoesNotSwallowNextEcho();
    void silentFirstManyInFlight_data();
    void silentFirstManyInFlight();
    void closeDropsOutstanding();
    void closeFromCompletedSlot();
    void destroyedWithEchoesOutstanding();
    void sendWhileClosed();
    void onItsOwnThread();
};

void TestIcmpHelperEngine::initTestCase()
{
    if (qgetenv("TELVAR_RIG") != "1")
        QFAIL("run this test through scripts/rig.sh: it needs the rig's silent and unreachable addresses");
}

void TestIcmpHelperEngine::outcomes_data()
{
    QTest::addColumn<quint32>("target");
    QTest::addColumn<QList<int>>("statuses"); // any of these
    QTest::newRow("answers") << Answering << QList<int>{IpSuccess};
    QTest::newRow("silent") << Silent << QList<int>{IpReqTimedOut};
    QTest::newRow("unreachable") << Unreachable << QList<int>{IpDestHostUnreachable};
    // The route lookup refuses it before any send: net or host unreachable, as the system says.
    QTest::newRow("no route") << NoRoute << QList<int>{IpDestNetUnreachable, IpDestHostUnreachable};
}

void TestIcmpHelperEngine::outcomes()
{
    QFETCH(quint32, target);
    QFETCH(QList<int>, statuses);
    IcmpHelperEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    recorder.send(42, target);
    QVERIFY(recorder.waitForTotal(1, 5000));
    QTest::qWait(50); // a second completion for the same request would show here
    QCOMPARE(recorder.total, 1);
    QCOMPARE(recorder.fromInsideSend, 0);
    const Recorder::Outcome outcome = recorder.outcomes.value(42);
    QCOMPARE(outcome.count, 1);
    QVERIFY2(statuses.contains(outcome.status), qPrintable(QString::number(outcome.status)));
    // The round-trip time cannot exceed the time the test saw pass.
    QVERIFY2(qint64(outcome.roundTripMs) <= outcome.atMs, qPrintable(QString::number(outcome.roundTripMs)));
    if (outcome.status == IpReqTimedOut)
        QVERIFY2(outcome.atMs >= 990, qPrintable(QString::number(outcome.atMs))); // the full time-out
    else
        QVERIFY2(outcome.atMs < 900, qPrintable(QString::number(outcome.atMs))); // well before it
    QCOMPARE(engine.inFlight(), 0);
}

void TestIcmpHelperEngine::errorDoesNotSwallowNextEcho()
{
    // Unreachables and answers interleaved: each report belongs to its own echo.
    IcmpHelperEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    const int pairs = 20;
    for (int i = 0; i < pairs; ++i) {
        recorder.send(quint64(2 * i), Unreachable);
        recorder.send(quint64(2 * i + 1), answering(i));
    }
    QVERIFY(recorder.waitForTotal(2 * pairs, 5000));
    for (int i = 0; i < pairs; ++i) {
        QCOMPARE(recorder.outcomes.value(quint64(2 * i)).status, int(IpDestHostUnreachable));
        QCOMPARE(recorder.outcomes.value(quint64(2 * i + 1)).status, int(IpSuccess));
        QCOMPARE(recorder.outcomes.value(quint64(2 * i + 1)).count, 1);
    }
}

void TestIcmpHelperEngine::silentFirstManyInFlight_data()
{
    QTest::addColumn<int>("silentCount");
    QTest::addColumn<int>("answeringCount");
    // Every silent address of the rig, then the rest of a sweep of 1000.
    QTest::newRow("1000 devices") << 199 << 801;
    // More silent echoes at once than wine's ICMP driver holds (256): it ends the others at once for
    // want of room, and those must go out again once there is room, so that each device still gets
    // its full wait and a live one never looks down.
    QTest::newRow("more than the system holds") << 300 << 200;
}

void TestIcmpHelperEngine::silentFirstManyInFlight()
{
    // The silent ones wait out their time-out side by side while the rest are sent and answered, and
    // none may be lost or end twice.
    QFETCH(int, silentCount);
    QFETCH(int, answeringCount);
    IcmpHelperEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    const int count = silentCount + answeringCount;
    for (int i = 0; i < count; ++i)
        recorder.send(quint64(i), i < silentCount ? silent(i) : answering(i - silentCount));
    QVERIFY(recorder.waitForTotal(count, 30000));
    QTest::qWait(50);
    QCOMPARE(recorder.total, count);
    QCOMPARE(recorder.fromInsideSend, 0);
    for (auto it = recorder.outcomes.cbegin(); it != recorder.outcomes.cend(); ++it) {
        const bool isSilent = it.key() < quint64(silentCount);
        QCOMPARE(it->count, 1);
        QCOMPARE(it->status, isSilent ? int(IpReqTimedOut) : int(IpSuccess));
        if (isSilent)
            QVERIFY2(it->atMs >= 990, qPrintable(QString::number(it->atMs))); // the full time-out
    }
    // Local targets are not held to the on-link bound: every silent one the system had room for was
    // in flight at once.
    QCOMPARE(engine.route(Silent).kind, RouteDecision::Local);
    QVERIFY2(recorder.peakInFlight >= std::min(silentCount, engine.systemCapacity()),
             qPrintable(QStringLiteral("%1 of %2").arg(recorder.peakInFlight).arg(engine.systemCapacity())));
    QCOMPARE(recorder.peakOnLinkInFlight, 0);
    QCOMPARE(engine.inFlight(), 0);
}

void TestIcmpHelperEngine::closeDropsOutstanding()
{
    IcmpHelperEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    recorder.send(1, Silent);
    recorder.send(2, Answering);
    recorder.send(3, silent(10));
    QTest::qWait(100);
    QCOMPARE(recorder.outcomes.value(2).status, int(IpSuccess));
    engine.close();
    QCOMPARE(engine.inFlight(), 0);
    // The system still reports the two silent echoes when their time-out passes; nothing of them
    // may reach the sweep, nor a later session of the same engine.
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    recorder.send(4, Answering);
    QTest::qWait(1500);
    QCOMPARE(recorder.total, 2);
    QVERIFY(!recorder.outcomes.contains(1));
    QVERIFY(!recorder.outcomes.contains(3));
    QCOMPARE(recorder.outcomes.value(4).status, int(IpSuccess));
}

void TestIcmpHelperEngine::closeFromCompletedSlot()
{
    IcmpHelperEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    int completions = 0;
    connect(&engine, &EchoTransport::completed, &engine, [&] {
        ++completions;
        engine.close();
    });
    for (int i = 0; i < 50; ++i)
        engine.send(quint64(i), answering(i));
    QTest::qWait(500);
    QCOMPARE(completions, 1);
    QVERIFY(!engine.isOpen());
}

void TestIcmpHelperEngine::destroyedWithEchoesOutstanding()
{
    // The system writes a reply into the echo's buffer and calls back long after the engine is
    // gone: that must touch nothing of it.
    auto engine = std::make_unique<IcmpHelperEngine>();
    QVERIFY2(engine->open(), qPrintable(engine->reason()));
    for (int i = 0; i < 20; ++i)
        engine->send(quint64(i), i % 2 ? silent(i) : answering(i));
    QTest::qWait(20);
    engine.reset();
    // Reports arrive during these alertable waits; a fresh engine beside them works as ever.
    IcmpHelperEngine next;
    QVERIFY2(next.open(), qPrintable(next.reason()));
    Recorder recorder(next);
    recorder.send(7, Answering);
    QTest::qWait(1500);
    QCOMPARE(recorder.total, 1);
    QCOMPARE(recorder.outcomes.value(7).status, int(IpSuccess));
}

void TestIcmpHelperEngine::sendWhileClosed()
{
    IcmpHelperEngine engine;
    Recorder recorder(engine);
    recorder.send(5, Answering);
    QCOMPARE(recorder.total, 0); // never from inside send()
    QVERIFY(recorder.waitForTotal(1, 1000));
    QCOMPARE(recorder.outcomes.value(5).status, int(IpGeneralFailure));
}

void TestIcmpHelperEngine::onItsOwnThread()
{
    // The agent runs the engine on a thread of its own: the system's reports go to the thread
    // that sent, whose event loop must let them in.
    ThreadedEchoTransport transport(std::make_unique<IcmpHelperEngine>());
    QVERIFY2(transport.open(), qPrintable(transport.reason()));
    QHash<quint64, qint32> statuses;
    connect(&transport, &EchoTransport::completed, &transport,
            [&](quint64 requestId, qint32 status, quint32) { statuses.insert(requestId, status); });
    const int count = 200;
    for (int i = 0; i < count; ++i)
        transport.send(quint64(i), i == 0 ? Silent : answering(i));
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), count, 10000);
    QCOMPARE(statuses.value(0), int(IpReqTimedOut));
    for (int i = 1; i < count; ++i)
        QCOMPARE(statuses.value(quint64(i)), int(IpSuccess));
}

QTEST_GUILESS_MAIN(TestIcmpHelperEngine)
#include "tst_icmphelperengine.moc"
