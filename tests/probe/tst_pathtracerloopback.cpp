// The path tracer on the platform's own ICMP service inside scripts/rig.sh, where every address is
// on loopback: a target that answers is reached at hop 1, a silent one leaves no hop, an
// unreachable one answers for itself at the first hop. The traces through routers run in tst_pathtracer.
#include "probe/pathtracer.h"
#include "tst_rigaddresses.h"

#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <cerrno>

using namespace probe;
using namespace rigaddress;

namespace {

const quint32 Loopback = Answering;

struct Expected
{
    quint32 target = 0;
    int lastHop = 0;
    quint32 lastHopAddress = 0;
    bool reached = false;
    bool refused = false;
    QList<int> localErrors{0}; // any of these
};

QByteArray text(quint32 address)
{
    const quint32 host = qFromBigEndian(address);
    return QByteArray::number(host >> 24) + '.' + QByteArray::number(host >> 16 & 0xff) + '.' +
           QByteArray::number(host >> 8 & 0xff) + '.' + QByteArray::number(host & 0xff);
}

// Runs one trace to its end; empty when it did not finish in time.
QList<PathTrace> trace(PathTracer &tracer, const QList<quint32> &targets)
{
    QSignalSpy done(&tracer, &PathTracer::finished);
    if (!tracer.start(targets)) {
        qWarning("start: %s", qPrintable(tracer.reason()));
        return {};
    }
    if (!tracer.isRunning() || !done.wait(PathTracer::BudgetMs + 2000) || done.size() != 1 ||
        tracer.isRunning())
        return {};
    return done.first().first().value<QList<PathTrace>>();
}

} // namespace

Q_DECLARE_METATYPE(QList<Expected>)

class TestPathTracerLoopback : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void trace_data();
    void trace();
    void manyPathsAtOnce_data();
    void manyPathsAtOnce();
    void busyTracerRefusesASecondStart();
};

void TestPathTracerLoopback::initTestCase()
{
    if (qgetenv("TELVAR_RIG") != "1")
        QFAIL("run this test through scripts/rig.sh: it needs the rig's silent and unreachable addresses");
}

void TestPathTracerLoopback::trace_data()
{
    QTest::addColumn<QList<Expected>>("expected");

    const Expected reached{Loopback, 1, Loopback, true, false};
    const Expected reachedElsewhere{answering(5), 1, answering(5), true, false};
    const Expected nothing{Silent, 0, 0, false, false};
    // The rig's reject comes from the address itself, at the first hop: whatever it says, the path
    // reaches it.
    const Expected rejects{Unreachable, 1, Unreachable, true, false};
    const Expected noRoute{NoRoute, 0, 0, false, false, {ENETUNREACH, EHOSTUNREACH}};
    QTest::newRow("reached") << QList<Expected>{reached};
    QTest::newRow("silent") << QList<Expected>{nothing};
    QTest::newRow("target says unreachable") << QList<Expected>{rejects};
    QTest::newRow("no route") << QList<Expected>{noRoute};
    // Each trace keeps its own answers, whatever the others get.
    QTest::newRow("all at once") << QList<Expected>{nothing, reached, noRoute, rejects, reachedElsewhere};
}

void TestPathTracerLoopback::trace()
{
    QFETCH(QList<Expected>, expected);
    PathTracer tracer;
    QList<quint32> targets;
    for (const Expected &e : std::as_const(expected))
        targets << e.target;
    const QList<PathTrace> traces = ::trace(tracer, targets);
    QCOMPARE(traces.size(), expected.size());
    for (qsizetype i = 0; i < traces.size(); ++i) {
        const Expected &e = expected.at(i);
        const PathTrace &t = traces.at(i);
        const QByteArray where = text(e.target);
        QVERIFY2(t.target == e.target, where.constData());
        QVERIFY2(t.lastHop == e.lastHop,
                 QByteArray(where + " hop " + QByteArray::number(t.lastHop)).constData());
        QVERIFY2(t.lastHopAddress == e.lastHopAddress,
                 QByteArray(where + " answered by " + text(t.lastHopAddress)).constData());
        QVERIFY2(t.reached == e.reached, where.constData());
        QVERIFY2(t.refused == e.refused, where.constData());
        QVERIFY2(e.localErrors.contains(t.localError),
                 QByteArray(where + " error " + QByteArray::number(t.localError)).constData());
    }
}

void TestPathTracerLoopback::manyPathsAtOnce_data()
{
    QTest::addColumn<int>("silentCount");
    QTest::addColumn<int>("answeringCount");
    QTest::addColumn<bool>("silentFirst");
    QTest::newRow("interleaved") << 20 << 20 << false;
    // The first hop of every silent path leaves before any answering one, more of them than wine's
    // ICMP driver holds at once (256): the echoes it ended for want of room must go out again.
    QTest::newRow("more silent echoes than the system holds") << 300 << 20 << true;
}

void TestPathTracerLoopback::manyPathsAtOnce()
{
    // Every hop of every path leaves at once: answers must find their own path and hop among
    // hundreds, while the silent paths wait out their echoes side by side.
    QFETCH(int, silentCount);
    QFETCH(int, answeringCount);
    QFETCH(bool, silentFirst);
    const int count = silentCount + answeringCount;
    QList<bool> answers;
    for (int i = 0; i < count; ++i)
        answers << (silentFirst ? i >= silentCount : i % 2 == 0);
    QList<quint32> targets;
    for (int i = 0; i < count; ++i)
        targets << (answers.at(i) ? answering(i) : silent(i));
    PathTracer tracer;
    const QList<PathTrace> traces = ::trace(tracer, targets);
    QCOMPARE(traces.size(), qsizetype(count));
    for (int i = 0; i < count; ++i) {
        const PathTrace &t = traces.at(i);
        const QByteArray where = text(targets.at(i));
        QVERIFY2(t.target == targets.at(i), where.constData());
        QVERIFY2(t.reached == answers.at(i), where.constData());
        QVERIFY2(t.lastHop == (answers.at(i) ? 1 : 0),
                 QByteArray(where + " hop " + QByteArray::number(t.lastHop)).constData());
        QVERIFY2(t.lastHopAddress == (answers.at(i) ? targets.at(i) : 0), where.constData());
        QVERIFY2(!t.refused && t.localError == 0, where.constData());
    }
}

void TestPathTracerLoopback::busyTracerRefusesASecondStart()
{
    PathTracer tracer;
    QSignalSpy done(&tracer, &PathTracer::finished);
    QVERIFY2(tracer.start({Loopback}), qPrintable(tracer.reason()));
    QVERIFY(!tracer.start({answering(1)}));
    QVERIFY(done.wait(PathTracer::BudgetMs + 2000));
    QCOMPARE(done.size(), 1);
    const QList<PathTrace> traces = done.first().first().value<QList<PathTrace>>();
    QCOMPARE(traces.size(), 1);
    QCOMPARE(traces.first().target, Loopback);
    // Free again once finished; a trace of nothing still finishes, from the event loop.
    QVERIFY(tracer.start({}));
    QCOMPARE(done.size(), 1);
    QVERIFY(done.wait(1000));
    QVERIFY(done.last().first().value<QList<PathTrace>>().isEmpty());
}

QTEST_GUILESS_MAIN(TestPathTracerLoopback)
#include "tst_pathtracerloopback.moc"
