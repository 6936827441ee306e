// Route decisions and neighbour table limits from the real kernel, inside scripts/routed-rig.sh
// (an agent namespace behind a router; see the script for its addresses).
#include "probe/routeclassifier.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <net/if.h>

using namespace probe;

// Asks the running kernel how it would route chosen addresses, through RouteClassifier, and
// compares kind, error and interface with what the rig's routes imply. Decisions are checked one
// at a time, in a large batch, and across a route change made with the ip command. The neighbour
// table limits are instead read from a temporary directory laid out like the sysctl tree, so no
// kernel setting has to change. The tests depend on the agent0 interface and on the routes the rig
// sets up beforehand.
Q_DECLARE_METATYPE(probe::RouteDecision::Kind)

namespace {

quint32 address(const QByteArray &text)
{
    return quint32(inet_addr(text.constData()));
}

bool ip(const QStringList &arguments)
{
    // execute() blocks until the command ends and returns a negative value when it cannot start or
    // crashes, so only a clean exit code of 0 counts as success.
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

} // namespace

class TestRouteClassifier : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void decisions_data();
    void decisions();
    void manyAtOnce();
    void decisionsRemembered();
    void neighbourLimits_data();
    void neighbourLimits();
};

void TestRouteClassifier::initTestCase()
{
    if (qgetenv("TELVAR_RIG_KIND") != "routed")
        QFAIL("run this test through scripts/routed-rig.sh: it needs the rig's router and routes");
}

void TestRouteClassifier::decisions_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<RouteDecision::Kind>("kind");
    // False means that the interface is not compared at all, not that it must differ from agent0.
    QTest::addColumn<bool>("throughAgent0");
    QTest::addColumn<int>("error");
    QTest::newRow("the router") << QByteArray("198.18.0.254") << RouteDecision::OnLink << true << 0;
    // The decision is about routing, not reachability: an address on the link's own subnet is
    // OnLink even if no host holds it.
    QTest::newRow("nobody on the link") << QByteArray("198.18.0.7") << RouteDecision::OnLink << true << 0;
    QTest::newRow("broadcast of the link")
        << QByteArray("198.18.0.255") << RouteDecision::OnLink << true << 0;
    QTest::newRow("own address") << QByteArray("198.18.0.1") << RouteDecision::Local << false << 0;
    QTest::newRow("loopback") << QByteArray("127.0.0.1") << RouteDecision::Local << false << 0;
    QTest::newRow("elsewhere in 127/8") << QByteArray("127.9.8.7") << RouteDecision::Local << false << 0;
    QTest::newRow("device behind the router")
        << QByteArray("198.19.0.5") << RouteDecision::Routed << true << 0;
    QTest::newRow("silent device behind the router")
        << QByteArray("198.19.200.1") << RouteDecision::Routed << true << 0;
    // What the router does with the packet later does not show in the local decision, so this
    // target and the unreachable one below are Routed with error 0, just like a device that
    // answers.
    QTest::newRow("blackholed by the router")
        << QByteArray("198.19.255.3") << RouteDecision::Routed << true << 0;
    QTest::newRow("unreachable at the router")
        << QByteArray("198.18.2.9") << RouteDecision::Routed << true << 0;
    // Three ways to have no route, told apart only by the error: no matching entry gives
    // ENETUNREACH, an unreachable route EHOSTUNREACH and a blackhole route EINVAL.
    QTest::newRow("no route") << QByteArray("198.18.128.1") << RouteDecision::NoRoute << false << ENETUNREACH;
    QTest::newRow("unreachable route")
        << QByteArray("198.18.3.1") << RouteDecision::NoRoute << false << EHOSTUNREACH;
    QTest::newRow("blackhole route") << QByteArray("198.18.4.1") << RouteDecision::NoRoute << false << EINVAL;
}

void TestRouteClassifier::decisions()
{
    QFETCH(QByteArray, target);
    QFETCH(RouteDecision::Kind, kind);
    QFETCH(bool, throughAgent0);
    QFETCH(int, error);
    RouteClassifier classifier;
    const RouteDecision decision = classifier.decision(address(target));
    // Checked before the decision, so that a failed query is reported with its own reason and not
    // as a wrong kind.
    QVERIFY2(classifier.reason().isEmpty(), qPrintable(classifier.reason()));
    QCOMPARE(decision.kind, kind);
    QCOMPARE(decision.error, error);
    if (throughAgent0)
        QCOMPARE(decision.interfaceIndex, int(if_nametoindex("agent0")));
}

void TestRouteClassifier::manyAtOnce()
{
    // Several exchanges' worth of addresses in one call, kinds mixed, some twice: each gets the
    // decision it gets alone.
    const QList<QByteArray> kinds = {"198.18.0.254", "198.18.0.1", "198.19.0.5", "198.18.128.1",
                                     "198.18.3.1"};
    std::vector<quint32> addresses;
    for (int i = 0; i < 300; ++i) {
        QByteArray text = kinds.at(i % kinds.size());
        if (i % kinds.size() == 2)
            text = "198.19.1." + QByteArray::number(i % 250); // many routed addresses, a few twice
        addresses.push_back(address(text));
    }
    RouteClassifier together;
    together.classify(addresses);
    QVERIFY2(together.reason().isEmpty(), qPrintable(together.reason()));
    for (const quint32 a : addresses) {
        QVERIFY(together.isKnown(a));
        // A fresh classifier remembers nothing, so its answer is a separate query to compare the
        // batch result with.
        RouteClassifier alone;
        const RouteDecision expected = alone.decision(a);
        const RouteDecision got = together.decision(a);
        QCOMPARE(got.kind, expected.kind);
        QCOMPARE(got.error, expected.error);
        QCOMPARE(got.interfaceIndex, expected.interfaceIndex);
    }
}

void TestRouteClassifier::decisionsRemembered()
{
    // A route added later is seen only once the decisions are cleared: they are the kernel's of the
    // moment they were asked.
    const quint32 target = address("198.18.5.1");
    RouteClassifier classifier;
    // An age of -1 stands for no decision held, which is also the state clear() must return to
    // below.
    QCOMPARE(classifier.age(), qint64(-1));
    QCOMPARE(classifier.decision(target).kind, RouteDecision::NoRoute);
    QVERIFY(classifier.age() >= 0);
    QVERIFY(ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("198.18.5.0/24"),
                QStringLiteral("via"), QStringLiteral("198.18.0.254")}));
    // Created only after the route was added, and run on every way out, including the early return
    // of a failing QCOMPARE. Without it the route would stay in the rig and a repeated run would
    // start with the target already routed.
    const auto removeRoute = qScopeGuard([] {
        ip({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("198.18.5.0/24")});
    });
    QCOMPARE(classifier.decision(target).kind, RouteDecision::NoRoute);
    classifier.clear();
    QCOMPARE(classifier.age(), qint64(-1));
    QCOMPARE(classifier.decision(target).kind, RouteDecision::Routed);
}

void TestRouteClassifier::neighbourLimits_data()
{
    // Files below the sysctl directory (path: content) and the limits read from them for agent0.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("holdMs");
    QTest::newRow("nothing readable: the kernel's defaults") << QStringList() << 1024 << 3000;
    QTest::newRow("default table size")
        << QStringList{QStringLiteral("default/gc_thresh3: 8192")} << 8192 << 3000;
    QTest::newRow("interface before default")
        << QStringList{QStringLiteral("default/gc_thresh3: 8192"), QStringLiteral("agent0/gc_thresh3: 2048")}
        << 2048 << 3000;
    QTest::newRow("another interface's value does not count")
        << QStringList{QStringLiteral("default/gc_thresh3: 8192"), QStringLiteral("lo/gc_thresh3: 16")}
        << 8192 << 3000;
    // Attempts are added up and multiplied by their spacing: (5 + 1) * 500 ms = 3000 ms. The row
    // below gives 2 * 250 ms = 500 ms.
    QTest::newRow("resolution attempts and their spacing")
        << QStringList{QStringLiteral("agent0/mcast_solicit: 5"), QStringLiteral("agent0/app_solicit: 1"),
                       QStringLiteral("default/retrans_time_ms: 500")}
        << 1024 << 3000;
    QTest::newRow("faster resolution") << QStringList{QStringLiteral("agent0/mcast_solicit: 2"),
                                                      QStringLiteral("agent0/retrans_time_ms: 250")}
                                       << 1024 << 500;
    // A value that is no number, or a negative one, falls back to the default just as a file that
    // is absent does.
    QTest::newRow("junk is ignored") << QStringList{QStringLiteral("default/gc_thresh3: many"),
                                                    QStringLiteral("agent0/retrans_time_ms: -5")}
                                     << 1024 << 3000;
}

void TestRouteClassifier::neighbourLimits()
{
    QFETCH(QStringList, files);
    QFETCH(int, capacity);
    QFETCH(int, holdMs);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    for (const QString &file : files) {
        // The text before the first ": " is the path and the rest the content: "agent0/gc_thresh3:
        // 2048" writes 2048 to agent0/gc_thresh3 below the temporary directory.
        const QString path = directory.filePath(file.section(QStringLiteral(": "), 0, 0));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // The file object goes out of scope with each pass, which flushes and closes it before the
        // classifier reads the directory.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.section(QStringLiteral(": "), 1).toLatin1() + '\n');
    }
    RouteClassifier classifier(directory.path());
    const int agent0 = int(if_nametoindex("agent0"));
    // if_nametoindex() returns 0 for an interface that does not exist, and the per-interface rows
    // would then prove nothing.
    QVERIFY(agent0 > 0);
    const NeighbourLimits limits = classifier.neighbourLimits(agent0);
    QCOMPARE(limits.capacity, capacity);
    QCOMPARE(limits.unresolvedHoldMs, holdMs);
}

QTEST_GUILESS_MAIN(TestRouteClassifier)
#include "tst_routeclassifier.moc"
