// The ICMP echo engine on real sockets, inside the private network namespace of scripts/rig.sh.
#include "probe/icmpechoengine_linux.h"
#include "probe/icmpstatus.h"
#include "tst_echorecorder.h"
#include "tst_icmprig.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace probe;
using Kind = IcmpSocket::Kind;

Q_DECLARE_METATYPE(probe::IcmpSocket::Kind)

namespace {

using Recorder = EchoRecorder;

IcmpEchoEngine::Options optionsFor(Kind kind, int maxInFlight = IcmpEchoEngine::DefaultMaxInFlight)
{
    IcmpEchoEngine::Options options;
    options.kind = kind;
    options.maxInFlight = maxInFlight;
    return options;
}

void addKinds()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("ping socket") << Kind::Datagram;
    QTest::newRow("raw socket") << Kind::Raw;
}

} // namespace

class TestIcmpEchoEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void errorDoesNotSwallowNextEcho_data() { addKinds(); }
    void errorDoesNotSwallowNextEcho();
    void thousandTargets_data();
    void thousandTargets();
    void localTargetsHalfSilent_data() { addKinds(); }
    void localTargetsHalfSilent();
    void sequenceNumbersWrap_data() { addKinds(); }
    void sequenceNumbersWrap();
    void foreignReplies_data();
    void foreignReplies();
    void twoEnginesSideBySide_data();
    void twoEnginesSideBySide();
    void socketFailure();
    void closeDropsOutstanding();
    void closeFromCompletedSlot();
    void sendWhileClosed();
    void openWithoutRights();
};

void TestIcmpEchoEngine::initTestCase()
{
    if (!rig::active())
        QFAIL("run this test through scripts/rig.sh: it needs the rig's silent and unreachable addresses");
}

void TestIcmpEchoEngine::outcomes_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    for (const auto &[name, kind] :
         {std::pair("ping socket", Kind::Datagram), std::pair("raw socket", Kind::Raw)}) {
        QTest::addRow("%s: answers", name) << kind << QByteArray(rig::Answering) << int(IpSuccess);
        QTest::addRow("%s: silent", name) << kind << QByteArray(rig::Silent) << int(IpReqTimedOut);
        QTest::addRow("%s: unreachable", name)
            << kind << QByteArray(rig::Unreachable) << int(IpDestHostUnreachable);
    }
}

void TestIcmpEchoEngine::outcomes()
{
    QFETCH(Kind, kind);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    IcmpEchoEngine engine(optionsFor(kind));
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    QCOMPARE(engine.socketKind(), kind);
    Recorder recorder(engine);
    recorder.send(42, rig::address(target.constData()));
    QVERIFY(recorder.waitForTotal(1, 5000));
    QTest::qWait(50); // a second completion for the same request would show here
    QCOMPARE(recorder.total, 1);
    QCOMPARE(recorder.fromInsideSend, 0);
    const Recorder::Outcome outcome = recorder.outcomes.value(42);
    QCOMPARE(outcome.count, 1);
    QCOMPARE(outcome.status, status);
    // The round-trip time cannot exceed the time the test saw pass.
    QVERIFY2(qint64(outcome.roundTripMs) <= outcome.atMs, qPrintable(QString::number(outcome.roundTripMs)));
    if (status == IpReqTimedOut)
        QVERIFY2(outcome.atMs >= 990, qPrintable(QString::number(outcome.atMs))); // the full time-out
    else
        QVERIFY2(outcome.atMs < 900, qPrintable(QString::number(outcome.atMs))); // well before it
    QCOMPARE(engine.inFlight(), 0);
}

void TestIcmpEchoEngine::errorDoesNotSwallowNextEcho()
{
    // Each unreachable leaves an error pending on the socket, which the kernel hands to the next
    // send (to any target) instead of sending it; the answering device right after must still answer.
    QFETCH(Kind, kind);
    IcmpEchoEngine engine(optionsFor(kind));
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    const int pairs = 20;
    for (int i = 0; i < pairs; ++i) {
        recorder.send(quint64(2 * i), rig::address(rig::Unreachable));
        recorder.send(quint64(2 * i + 1), rig::answering(i));
    }
    QVERIFY(recorder.waitForTotal(2 * pairs, 5000));
    QCOMPARE(recorder.fromInsideSend, 0);
    for (int i = 0; i < pairs; ++i) {
        QCOMPARE(recorder.outcomes.value(quint64(2 * i)).status, int(IpDestHostUnreachable));
        QCOMPARE(recorder.outcomes.value(quint64(2 * i + 1)).status, int(IpSuccess));
        QCOMPARE(recorder.outcomes.value(quint64(2 * i + 1)).count, 1);
    }
}

void TestIcmpEchoEngine::thousandTargets_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("maxInFlight");
    QTest::addColumn<int>("count");
    for (const auto &[name, kind] :
         {std::pair("ping socket", Kind::Datagram), std::pair("raw socket", Kind::Raw)}) {
        QTest::addRow("%s, default bound", name) << kind << int(IcmpEchoEngine::DefaultMaxInFlight) << 1000;
        QTest::addRow("%s, no bound", name) << kind << 65535 << 1000;
        // All in flight at once: more replies than the receive buffer holds unless the engine reads
        // between its batches; lost replies would show as silent devices.
        QTest::addRow("%s, no bound, 20000", name) << kind << 65535 << 20000;
    }
}

void TestIcmpEchoEngine::thousandTargets()
{
    QFETCH(Kind, kind);
    QFETCH(int, maxInFlight);
    QFETCH(int, count);
    IcmpEchoEngine engine(optionsFor(kind, maxInFlight));
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    QSet<quint64> silentIds;
    int silentUsed = 0;
    int answeringUsed = 0;
    for (int i = 0; i < count; ++i) {
        const bool isSilent = i % 10 == 7;
        if (isSilent)
            silentIds.insert(quint64(1000 + i));
        recorder.send(quint64(1000 + i),
                      isSilent ? rig::silent(silentUsed++ % 199) : rig::answering(answeringUsed++));
    }
    QVERIFY(recorder.waitForTotal(count, 15000));
    QTest::qWait(50);
    QCOMPARE(recorder.total, count);
    QCOMPARE(recorder.fromInsideSend, 0);
    QCOMPARE(recorder.countStatus(IpSuccess), count - count / 10);
    QCOMPARE(recorder.countStatus(IpReqTimedOut), count / 10);
    for (auto it = recorder.outcomes.cbegin(); it != recorder.outcomes.cend(); ++it) {
        QCOMPARE(it->count, 1);
        QCOMPARE(it->status, silentIds.contains(it.key()) ? int(IpReqTimedOut) : int(IpSuccess));
    }
}

void TestIcmpEchoEngine::localTargetsHalfSilent()
{
    // The host's own addresses need no neighbour entry: the bound of on-link targets does not hold
    // them back, so every silent device of a large sweep waits out the same time-out at once. Half
    // of them answer meanwhile, far more replies than the receive buffer holds at once: none may be
    // lost, or an answering device would read as silent.
    QFETCH(Kind, kind);
    QVERIFY(rig::silenceRange("127.2.0.0/16"));
    IcmpEchoEngine engine(optionsFor(kind));
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    const int count = 32767;
    for (int i = 0; i < count; ++i) {
        // Silent devices in 127.2/16, answering ones in 127.3/16, interleaved.
        const quint32 host = 0x7f000000u | quint32(i % 2 == 0 ? 0x20000 : 0x30000) | quint32(1 + i / 2);
        recorder.send(quint64(i), htonl(host));
    }
    QVERIFY(recorder.waitForTotal(count, 30000));
    QTest::qWait(50);
    QCOMPARE(recorder.total, count);
    QCOMPARE(recorder.fromInsideSend, 0);
    QCOMPARE(engine.route(rig::address("127.2.0.1")).kind, RouteDecision::Local);
    int answered = 0;
    int timedOut = 0;
    for (auto it = recorder.outcomes.cbegin(); it != recorder.outcomes.cend(); ++it) {
        QCOMPARE(it->count, 1);
        const bool silent = it.key() % 2 == 0;
        answered += !silent && it->status == IpSuccess ? 1 : 0;
        timedOut += silent && it->status == IpReqTimedOut ? 1 : 0;
    }
    QCOMPARE(answered, count / 2);
    QCOMPARE(timedOut, count - count / 2);
    QVERIFY2(recorder.peakInFlight > engine.maxInFlight(),
             qPrintable(QString::number(recorder.peakInFlight)));
    QCOMPARE(recorder.peakOnLinkInFlight, 0);
}

void TestIcmpEchoEngine::sequenceNumbersWrap()
{
    // A silent device holds its sequence number for the whole time-out while more than 65536 other
    // echoes pass: its number must not be handed out again while it waits.
    QFETCH(Kind, kind);
    IcmpEchoEngine engine(optionsFor(kind));
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    recorder.send(0, rig::silent(0));
    const int answering = 70000;
    for (int i = 1; i <= answering; ++i)
        recorder.send(quint64(i), rig::answering(i % 200));
    QVERIFY(recorder.waitForTotal(answering + 1, 20000));
    QCOMPARE(recorder.outcomes.size(), answering + 1);
    QCOMPARE(recorder.outcomes.value(0).status, int(IpReqTimedOut));
    QCOMPARE(recorder.countStatus(IpSuccess), answering);
    for (const Recorder::Outcome &outcome : std::as_const(recorder.outcomes))
        QCOMPARE(outcome.count, 1);
}

void TestIcmpEchoEngine::foreignReplies_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("sameSource");
    QTest::addColumn<bool>("sameIdentifier");
    QTest::addColumn<int>("status");
    for (const auto &[name, kind] :
         {std::pair("ping socket", Kind::Datagram), std::pair("raw socket", Kind::Raw)}) {
        // The first row shows that a forged reply does reach the engine, so the others mean something.
        QTest::addRow("%s: from the target", name) << kind << true << true << int(IpSuccess);
        QTest::addRow("%s: from another host", name) << kind << false << true << int(IpReqTimedOut);
        if (kind == Kind::Raw) // a ping socket never sees another identifier
            QTest::addRow("%s: other identifier", name) << kind << true << false << int(IpReqTimedOut);
    }
}

void TestIcmpEchoEngine::foreignReplies()
{
    QFETCH(Kind, kind);
    QFETCH(bool, sameSource);
    QFETCH(bool, sameIdentifier);
    QFETCH(int, status);
    IcmpEchoEngine engine(optionsFor(kind));
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    recorder.send(7, rig::address(rig::Silent));
    QVERIFY(QTest::qWaitFor([&] { return engine.inFlight() == 1; }, 1000));
    const quint16 identifier = sameIdentifier ? engine.identifier() : quint16(engine.identifier() ^ 0x5a5a);
    // The first request after open() carries sequence 0; a few more cover any other numbering.
    for (quint16 sequence = 0; sequence < 4; ++sequence) {
        QVERIFY(rig::injectIcmp(sameSource ? rig::Silent : "127.0.0.8",
                                IcmpPacket::echoReply(identifier, sequence, IcmpSocket::echoPayload())));
    }
    QVERIFY(recorder.waitForTotal(1, 3000));
    QCOMPARE(recorder.outcomes.value(7).status, status);
}

void TestIcmpEchoEngine::twoEnginesSideBySide_data()
{
    QTest::addColumn<Kind>("first");
    QTest::addColumn<Kind>("second");
    QTest::newRow("ping + ping") << Kind::Datagram << Kind::Datagram;
    QTest::newRow("raw + raw") << Kind::Raw << Kind::Raw;
    QTest::newRow("raw + ping") << Kind::Raw << Kind::Datagram;
}

void TestIcmpEchoEngine::twoEnginesSideBySide()
{
    // Another pinger on the host: each engine gets its own outcomes, each exactly once, even where
    // both use the same sequence numbers towards the same targets.
    QFETCH(Kind, first);
    QFETCH(Kind, second);
    IcmpEchoEngine a(optionsFor(first));
    IcmpEchoEngine b(optionsFor(second));
    QVERIFY2(a.open(), qPrintable(a.reason()));
    QVERIFY2(b.open(), qPrintable(b.reason()));
    QVERIFY(a.identifier() != b.identifier() || first != second);
    Recorder ra(a);
    Recorder rb(b);
    for (int i = 0; i < 100; ++i) {
        const quint32 target = i % 20 == 0 ? rig::silent(i / 20) : rig::answering(i);
        ra.send(quint64(i), target);
        rb.send(quint64(i), target);
    }
    QVERIFY(ra.waitForTotal(100, 5000));
    QVERIFY(rb.waitForTotal(100, 5000));
    QTest::qWait(50);
    for (const Recorder *r : {&ra, &rb}) {
        QCOMPARE(r->total, 100);
        QCOMPARE(r->countStatus(IpSuccess), 95);
        QCOMPARE(r->countStatus(IpReqTimedOut), 5);
    }
}

void TestIcmpEchoEngine::socketFailure()
{
    // The socket turns into something that is no socket (as if its descriptor were closed and
    // reused): the engine reports failed() once and drops what was outstanding.
    IcmpEchoEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    QSignalSpy failures(&engine, &EchoTransport::failed);
    recorder.send(1, rig::address(rig::Silent));
    QVERIFY(QTest::qWaitFor([&] { return engine.inFlight() == 1; }, 1000));
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    QCOMPARE(::write(pipeFds[1], "x", 1), 1); // readable: the notifier fires and the read fails
    QVERIFY(::dup2(pipeFds[0], engine.socketDescriptor()) >= 0);
    QVERIFY(failures.wait(2000));
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).toInt(), ENOTSOCK);
    QVERIFY(!failures.at(0).at(1).toString().isEmpty());
    QVERIFY(!engine.isOpen());
    QTest::qWait(1200); // past the time-out of the dropped request
    QCOMPARE(recorder.total, 0);
    QCOMPARE(failures.count(), 1);
    // Requests after the failure still end, with a failure status.
    recorder.send(2, rig::address(rig::Answering));
    QVERIFY(recorder.waitForTotal(1, 1000));
    QCOMPARE(recorder.outcomes.value(2).status, int(IpGeneralFailure));
    QCOMPARE(recorder.fromInsideSend, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

void TestIcmpEchoEngine::closeDropsOutstanding()
{
    IcmpEchoEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    Recorder recorder(engine);
    for (int i = 0; i < 3; ++i)
        recorder.send(quint64(i), rig::silent(i));
    QVERIFY(QTest::qWaitFor([&] { return engine.inFlight() == 3; }, 1000));
    engine.close();
    QTest::qWait(1200);
    QCOMPARE(recorder.total, 0);
    // Open again: a new sweep works as the first did.
    QVERIFY(engine.open());
    recorder.send(10, rig::address(rig::Answering));
    QVERIFY(recorder.waitForTotal(1, 2000));
    QCOMPARE(recorder.outcomes.value(10).status, int(IpSuccess));
}

void TestIcmpEchoEngine::closeFromCompletedSlot()
{
    // The sweep may end (and close the engine) in reaction to a completion: nothing further arrives.
    IcmpEchoEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    int completions = 0;
    connect(&engine, &EchoTransport::completed, &engine, [&] {
        ++completions;
        engine.close();
    });
    for (int i = 0; i < 50; ++i)
        engine.send(quint64(i), rig::answering(i));
    QVERIFY(QTest::qWaitFor([&] { return completions > 0; }, 2000));
    QTest::qWait(1200);
    QCOMPARE(completions, 1);
}

void TestIcmpEchoEngine::sendWhileClosed()
{
    IcmpEchoEngine engine;
    Recorder recorder(engine);
    recorder.send(5, rig::address(rig::Answering));
    QCOMPARE(recorder.total, 0); // never from inside send()
    QVERIFY(recorder.waitForTotal(1, 1000));
    QCOMPARE(recorder.outcomes.value(5).status, int(IpGeneralFailure));
}

void TestIcmpEchoEngine::openWithoutRights()
{
    rig::NoIcmpRights noRights;
    // CI runs the rig as root, where this always works.
    if (!noRights.ok() && rig::inUserNamespace())
        QSKIP("an unprivileged rig cannot withdraw the right to open ping sockets");
    QVERIFY(noRights.ok());
    for (const Kind kind : {Kind::Automatic, Kind::Datagram, Kind::Raw}) {
        IcmpEchoEngine engine(optionsFor(kind));
        QVERIFY(!engine.open());
        QVERIFY(!engine.isOpen());
        const QString reason = engine.reason();
        // The reason names what the installation must grant.
        if (kind != Kind::Raw)
            QVERIFY2(reason.contains(QStringLiteral("net.ipv4.ping_group_range")), qPrintable(reason));
        if (kind != Kind::Datagram)
            QVERIFY2(reason.contains(QStringLiteral("CAP_NET_RAW")), qPrintable(reason));
    }
}

QTEST_GUILESS_MAIN(TestIcmpEchoEngine)
#include "tst_icmpechoengine.moc"
