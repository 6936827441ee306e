// The echo engine on a thread of its own, on real sockets inside the network namespace of
// scripts/rig.sh, and with a stand-in inner transport for the order of completions.
#include "probe/icmpechoengine_linux.h"
#include "probe/icmpstatus.h"
#include "probe/threadedechotransport.h"
#include "tst_icmprig.h"

#include <QHash>
#include <QThread>
#include <QtTest>

using namespace probe;

namespace {

// Every completed() of a transport, as the window's thread sees it.
struct Completions
{
    explicit Completions(EchoTransport &transport)
    {
        QObject::connect(&transport, &EchoTransport::completed, &transport,
                         [this](quint64 requestId, qint32 status, quint32 roundTripMs) {
                             if (QThread::currentThread() != qApp->thread())
                                 ++offThread;
                             if (insideSend)
                                 ++fromInsideSend;
                             order.append(requestId);
                             statuses[requestId] = status;
                             roundTrips[requestId] = roundTripMs;
                         });
    }

    int countStatus(qint32 status) const
    {
        int n = 0;
        for (const qint32 s : statuses)
            n += s == status ? 1 : 0;
        return n;
    }

    QList<quint64> order;
    QHash<quint64, qint32> statuses;
    QHash<quint64, quint32> roundTrips;
    int offThread = 0;
    int fromInsideSend = 0;
    bool insideSend = false;
};

// Completes every request at once, in the order of the requests, from its own thread.
class InstantTransport : public EchoTransport
{
public:
    bool open() override { return true; }
    void close() override {}
    void send(quint64 requestId, quint32) override { emit completed(requestId, 0, 0); }
};

std::unique_ptr<EchoTransport> engine(int maxInFlight = IcmpEchoEngine::DefaultMaxInFlight)
{
    IcmpEchoEngine::Options options;
    options.maxInFlight = maxInFlight;
    return std::make_unique<IcmpEchoEngine>(options);
}

} // namespace

class TestThreadedEchoTransport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void outcomesOnTheWindowThread();
    void completionsKeepTheInnerOrder();
    void closeFromCompletedSlot();
    void reopenAfterClose();
    void openFailureGivesTheReason();
};

void TestThreadedEchoTransport::initTestCase()
{
    if (!rig::active())
        QSKIP("needs scripts/rig.sh");
}

void TestThreadedEchoTransport::outcomesOnTheWindowThread()
{
    // Replies, an ICMP error and time-outs: the last two need the inner engine's timers, which
    // must run on its thread.
    ThreadedEchoTransport transport(engine());
    Completions seen(transport);
    QVERIFY2(transport.open(), qPrintable(transport.reason()));
    constexpr int Answering = 3000;
    seen.insideSend = true;
    for (int i = 0; i < Answering; ++i)
        transport.send(quint64(i), rig::answering(i));
    transport.send(Answering, rig::address(rig::Silent));
    transport.send(Answering + 1, rig::address(rig::Unreachable));
    seen.insideSend = false;
    QVERIFY(QTest::qWaitFor([&] { return seen.order.size() >= Answering + 2; }, 20000));
    QTest::qWait(100);

    QCOMPARE(seen.order.size(), Answering + 2); // each exactly once
    QCOMPARE(seen.statuses.size(), Answering + 2);
    QCOMPARE(seen.countStatus(0), Answering);
    QCOMPARE(seen.statuses.value(Answering), qint32(IpReqTimedOut));
    QCOMPARE(seen.statuses.value(Answering + 1), qint32(IpDestHostUnreachable));
    QCOMPARE(seen.offThread, 0);
    QCOMPARE(seen.fromInsideSend, 0);
    QVERIFY(seen.roundTrips.value(0) < 1000);
}

void TestThreadedEchoTransport::completionsKeepTheInnerOrder()
{
    ThreadedEchoTransport transport(std::make_unique<InstantTransport>());
    Completions seen(transport);
    QVERIFY(transport.open());
    QList<quint64> sent;
    // More than one turn's worth, sent in two bursts.
    for (int burst = 0; burst < 2; ++burst) {
        for (quint64 i = 0; i < ThreadedEchoTransport::MaxDeliveredPerTurn * 3 + 7; ++i) {
            const quint64 id = 1000000 * quint64(burst) + i * 7919 % 100003;
            sent.append(id);
            transport.send(id, 0);
        }
        QTest::qWait(1);
    }
    QVERIFY(QTest::qWaitFor([&] { return seen.order.size() >= sent.size(); }, 5000));
    QTest::qWait(50);
    QCOMPARE(seen.order, sent);
}

void TestThreadedEchoTransport::closeFromCompletedSlot()
{
    // The sweep may end (and close the transport) in reaction to a completion: nothing further
    // arrives, although the other thread had more ready.
    ThreadedEchoTransport transport(std::make_unique<InstantTransport>());
    int completions = 0;
    connect(&transport, &EchoTransport::completed, &transport, [&] {
        ++completions;
        transport.close();
    });
    QVERIFY(transport.open());
    for (int i = 0; i < 500; ++i)
        transport.send(quint64(i), 0);
    QVERIFY(QTest::qWaitFor([&] { return completions > 0; }, 2000));
    QTest::qWait(200);
    QCOMPARE(completions, 1);
}

void TestThreadedEchoTransport::reopenAfterClose()
{
    // Echoes in flight at close() never complete; a sweep after it gets all of its own.
    ThreadedEchoTransport transport(engine());
    Completions seen(transport);
    QVERIFY2(transport.open(), qPrintable(transport.reason()));
    for (int i = 0; i < 20; ++i)
        transport.send(quint64(i), rig::silent(i));
    QTest::qWait(50);
    transport.close();
    QVERIFY2(transport.open(), qPrintable(transport.reason()));
    for (int i = 0; i < 200; ++i)
        transport.send(quint64(100 + i), rig::answering(i));
    QVERIFY(QTest::qWaitFor([&] { return seen.order.size() >= 200; }, 5000));
    QTest::qWait(1300); // past the silent echoes' time-out
    QCOMPARE(seen.order.size(), 200);
    QCOMPARE(seen.countStatus(0), 200);
    QVERIFY(*std::min_element(seen.order.cbegin(), seen.order.cend()) >= 100);
}

void TestThreadedEchoTransport::openFailureGivesTheReason()
{
    rig::NoIcmpRights noRights;
    if (!noRights.ok() && rig::inUserNamespace())
        QSKIP("an unprivileged rig cannot withdraw the right to open ping sockets");
    QVERIFY(noRights.ok());
    ThreadedEchoTransport transport(engine());
    QVERIFY(!transport.open());
    QVERIFY(!transport.reason().isEmpty());
    // A request that finds it closed ends as with the engine itself.
    Completions seen(transport);
    transport.send(9, rig::address(rig::Answering));
    QVERIFY(QTest::qWaitFor([&] { return !seen.order.isEmpty(); }, 2000));
    QCOMPARE(seen.statuses.value(9), qint32(IpGeneralFailure));
}

QTEST_GUILESS_MAIN(TestThreadedEchoTransport)
#include "tst_threadedechotransport.moc"
