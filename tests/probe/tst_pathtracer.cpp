// The path tracer on real sockets inside scripts/outage-rig.sh: the core router is hop 1, each
// site router (which answers for its whole /24) hop 2; links are cut and mended by the rig. The
// tracer's own rules on loopback (the second start, a trace of nothing): tst_pathtracerloopback.
#include "common/riglink.h"
#include "probe/pathtracer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>

using namespace probe;

namespace {

// The result is in network byte order, for the targets as well as for the answers compared with
// them.
quint32 address(const char *text)
{
    return quint32(inet_addr(text));
}

// What one target's trace should report. The rows fill it by position, so a new field belongs at
// the end. A lastHop of 0 means that no hop answered.
struct Expected
{
    QByteArray target;
    int lastHop = 0;
    QByteArray lastHopAddress; // empty: none
    bool reached = false;
    bool refused = false;
    int localError = 0;
};

} // namespace

Q_DECLARE_METATYPE(QList<int>)

class TestPathTracer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void trace_data();
    void trace();
};

void TestPathTracer::initTestCase()
{
    // A skip here skips every test of the class, so nothing tries to cut links outside the rig.
    if (qEnvironmentVariable("TELVAR_RIG_KIND") != QStringLiteral("outage"))
        QSKIP("needs scripts/outage-rig.sh");
}

void TestPathTracer::trace_data()
{
    QTest::addColumn<QList<int>>("cut");
    QTest::addColumn<QList<Expected>>("expected");

    const Expected reached{"198.19.1.5", 2, "198.19.1.5", true, false, 0};
    // Sending itself fails here, so the errno is expected in localError and no hop is counted.
    const Expected noRoute{"198.18.200.1", 0, "", false, false, ENETUNREACH};
    QTest::newRow("paths as they are") << QList<int>{} << QList<Expected>{reached, noRoute};
    QTest::newRow("one link cut mid-path")
        << QList<int>{2} << QList<Expected>{reached, {"198.19.2.7", 1, "198.18.0.254", false, false, 0}};
    QTest::newRow("two links cut") << QList<int>{2, 4}
                                   << QList<Expected>{{"198.19.2.7", 1, "198.18.0.254", false, false, 0},
                                                      {"198.19.4.200", 1, "198.18.0.254", false, false, 0},
                                                      {"198.19.3.1", 2, "198.19.3.1", true, false, 0}};
    // Link 0 is the host's own. Silence is not a local error, so localError stays 0 where noRoute
    // has ENETUNREACH.
    QTest::newRow("own link cut: nothing answers")
        << QList<int>{0}
        << QList<Expected>{{"198.19.1.5", 0, "", false, false, 0}, {"198.19.3.9", 0, "", false, false, 0}};
}

void TestPathTracer::trace()
{
    QFETCH(QList<int>, cut);
    QFETCH(QList<Expected>, expected);
    for (int site : std::as_const(cut))
        QVERIFY(riglink::set(QStringLiteral("down"), site));
    // Runs on each later way out, including a failed check, which returns early. Otherwise the
    // next row would start with links still cut.
    const auto mend = qScopeGuard([&cut] {
        for (int site : std::as_const(cut))
            riglink::set(QStringLiteral("up"), site);
    });

    PathTracer tracer;
    // The spy must exist before start(), or it could miss the signal.
    QSignalSpy done(&tracer, &PathTracer::finished);
    QList<quint32> targets;
    for (const Expected &e : std::as_const(expected))
        targets << address(e.target.constData());
    QVERIFY2(tracer.start(targets), qPrintable(tracer.reason()));
    QVERIFY(tracer.isRunning());
    // wait() needs a signal that arrives after it is called, so the tracer may not finish inside
    // start(). The extra 2000 ms allow for delay beyond the tracer's own budget.
    QVERIFY(done.wait(PathTracer::BudgetMs + 2000));
    QCOMPARE(done.size(), 1);
    QVERIFY(!tracer.isRunning());
    const auto traces = done.first().first().value<QList<PathTrace>>();
    QCOMPARE(traces.size(), expected.size());
    // Results are matched by position, so the traces must come in the order of the targets given
    // to start().
    for (qsizetype i = 0; i < traces.size(); ++i) {
        const Expected &e = expected.at(i);
        const PathTrace &t = traces.at(i);
        const QByteArray where = e.target;
        QVERIFY2(t.target == address(e.target.constData()), where.constData());
        QVERIFY2(t.lastHop == e.lastHop,
                 QByteArray(where + " hop " + QByteArray::number(t.lastHop)).constData());
        // An empty text stands for address 0, no hop; it is not passed to inet_addr().
        QVERIFY2(t.lastHopAddress == (e.lastHopAddress.isEmpty() ? 0 : address(e.lastHopAddress.constData())),
                 where.constData());
        QVERIFY2(t.reached == e.reached, where.constData());
        QVERIFY2(t.refused == e.refused, where.constData());
        QVERIFY2(t.localError == e.localError,
                 QByteArray(where + " errno " + QByteArray::number(t.localError)).constData());
    }
}

QTEST_GUILESS_MAIN(TestPathTracer)
#include "tst_pathtracer.moc"
