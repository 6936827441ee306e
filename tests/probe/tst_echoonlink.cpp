// The echo engine on one large flat subnet, on real sockets inside scripts/onlink-rig.sh: echoes to
// on-link targets stay within the bound, the bound follows the neighbour table, and the host's
// neighbour table never overflows.
#include "probe/icmpechoengine_linux.h"
#include "probe/icmpstatus.h"
#include "tst_echorecorder.h"
#include "tst_neighbourtable.h"

#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>

using namespace probe;
using Kind = IcmpSocket::Kind;

Q_DECLARE_METATYPE(probe::IcmpSocket::Kind)

namespace {

// 198.18.33.0 onwards: on-link, nobody there; 198.18.48.0 onwards: on-link, answering.
quint32 silentAddress(int index)
{
    Q_ASSERT(index < 3840);
    return htonl(0xc6122100u + quint32(index));
}

quint32 answering(int index)
{
    Q_ASSERT(index < 4096);
    return htonl(0xc6123000u + quint32(index));
}

IcmpEchoEngine::Options optionsFor(Kind kind, int maxInFlight)
{
    IcmpEchoEngine::Options options;
    options.kind = kind;
    options.maxInFlight = maxInFlight;
    return options;
}

} // namespace

class TestEchoOnLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void boundKeepsSilentEchoesWaiting_data();
    void boundKeepsSilentEchoesWaiting();
    void boundFollowsNeighbourTable_data();
    void boundFollowsNeighbourTable();
    void boundFollowsChangedTable();
    void neighbourTableNeverFull();

private:
    // An address nobody answers that no earlier case used: once the resolution of an address has
    // failed, the kernel answers echoes there with an immediate host unreachable for a while.
    quint32 silent() { return silentAddress(m_silentUsed++); }
    int m_silentUsed = 0;
};

void TestEchoOnLink::initTestCase()
{
    if (qgetenv("TELVAR_RIG_KIND") != "onlink")
        QFAIL("run this test through scripts/onlink-rig.sh: it needs the rig's flat subnet");
    QVERIFY2(neighbourtable::read(), "the rig passes no neighbour table statistics (RIG_HOST_ARP_STAT)");
}

void TestEchoOnLink::boundKeepsSilentEchoesWaiting_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("ping socket") << Kind::Datagram;
    QTest::newRow("raw socket") << Kind::Raw;
}

void TestEchoOnLink::boundKeepsSilentEchoesWaiting()
{
    // With 4 in flight, 8 silent devices take two rounds of the time-out, and the answering devices
    // queued behind them wait for a free place.
    QFETCH(Kind, kind);
    IcmpEchoEngine engine(optionsFor(kind, 4));
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    EchoRecorder recorder(engine);
    for (int i = 0; i < 8; ++i)
        recorder.send(quint64(i), silent());
    for (int i = 0; i < 2; ++i)
        recorder.send(quint64(100 + i), answering(i));
    QVERIFY(recorder.waitForTotal(10, 8000));
    int firstRound = 0;
    for (int i = 0; i < 8; ++i) {
        const EchoRecorder::Outcome outcome = recorder.outcomes.value(quint64(i));
        QCOMPARE(outcome.status, int(IpReqTimedOut));
        if (outcome.atMs < 1900)
            ++firstRound;
        else
            QVERIFY2(outcome.atMs >= 1980, qPrintable(QString::number(outcome.atMs)));
    }
    QCOMPARE(firstRound, 4);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(recorder.outcomes.value(quint64(100 + i)).status, int(IpSuccess));
        QVERIFY(recorder.outcomes.value(quint64(100 + i)).atMs >= 1980);
    }
    QCOMPARE(recorder.peakOnLinkInFlight, 4);
}

void TestEchoOnLink::boundFollowsNeighbourTable_data()
{
    // The neighbour table's settings (below the sysctl directory; path: content), the administrator's
    // cap, and the bound that follows: unresolved entries, held for the resolution attempts (rounds
    // of echoes overlapping by one), may fill three quarters of the table.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("maxInFlight");
    QTest::addColumn<int>("bound");
    QTest::newRow("kernel defaults") << QStringList() << 256 << 192;
    QTest::newRow("kernel defaults, a higher cap") << QStringList() << 1000 << 192;
    QTest::newRow("a lower cap") << QStringList() << 100 << 100;
    QTest::newRow("large table: the cap")
        << QStringList{QStringLiteral("default/gc_thresh3: 65536")} << 256 << 256;
    QTest::newRow("large table, a higher cap")
        << QStringList{QStringLiteral("default/gc_thresh3: 16384")} << 5000 << 3072;
    QTest::newRow("small table") << QStringList{QStringLiteral("default/gc_thresh3: 64")} << 256 << 12;
    QTest::newRow("interface value") << QStringList{QStringLiteral("agent0/gc_thresh3: 128")} << 256 << 24;
    QTest::newRow("faster resolution") << QStringList{QStringLiteral("default/gc_thresh3: 64"),
                                                      QStringLiteral("agent0/retrans_time_ms: 500")}
                                       << 256 << 24;
}

void TestEchoOnLink::boundFollowsNeighbourTable()
{
    QFETCH(QStringList, files);
    QFETCH(int, maxInFlight);
    QFETCH(int, bound);
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    for (const QString &file : files) {
        const QString path = directory.filePath(file.section(QStringLiteral(": "), 0, 0));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.section(QStringLiteral(": "), 1).toLatin1() + '\n');
    }
    IcmpEchoEngine::Options options = optionsFor(Kind::Automatic, maxInFlight);
    options.neighbourSysctlDirectory = directory.path();
    IcmpEchoEngine engine(options);
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    EchoRecorder recorder(engine);
    // More silent devices than the bound: two rounds, the first one full. (Large bounds are only
    // read, not filled: that many unresolved entries would crowd the host's table.)
    const int count = bound <= 256 ? bound + 8 : 8;
    for (int i = 0; i < count; ++i)
        recorder.send(quint64(i), silent());
    QVERIFY(recorder.waitForTotal(count, 8000));
    QCOMPARE(engine.onLinkBound(), bound);
    QCOMPARE(recorder.peakOnLinkInFlight, std::min(bound, count));
    QCOMPARE(recorder.countStatus(IpReqTimedOut), count);
}

void TestEchoOnLink::boundFollowsChangedTable()
{
    // An administrator raises the table's size between two sweeps: the next sweep follows it.
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QVERIFY(QDir().mkpath(directory.filePath(QStringLiteral("default"))));
    const auto writeSize = [&](const QByteArray &size) {
        QFile out(directory.filePath(QStringLiteral("default/gc_thresh3")));
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               out.write(size + '\n') == size.size() + 1;
    };
    IcmpEchoEngine::Options options;
    options.neighbourSysctlDirectory = directory.path();
    IcmpEchoEngine engine(options);
    EchoRecorder recorder(engine);
    QList<int> bounds;
    for (const QByteArray &size : {QByteArray("64"), QByteArray("128"), QByteArray("64")}) {
        QVERIFY(writeSize(size));
        QVERIFY2(engine.open(), qPrintable(engine.reason()));
        const int before = recorder.total;
        recorder.send(quint64(before), silent());
        QVERIFY(recorder.waitForTotal(before + 1, 3000));
        bounds.append(engine.onLinkBound());
        engine.close();
    }
    QCOMPARE(bounds, QList<int>({12, 24, 12}));
}

void TestEchoOnLink::neighbourTableNeverFull()
{
    // Hundreds of on-link devices that never resolve, as in an outage of a flat subnet, beside
    // answering ones: the host's neighbour table (shared by every namespace) must never refuse an
    // entry, and no answering device may read as silent.
    const std::optional<neighbourtable::Stats> before = neighbourtable::read();
    QVERIFY(before);
    const int capacity = neighbourtable::capacity();
    QVERIFY(capacity > 0);
    IcmpEchoEngine engine;
    QVERIFY2(engine.open(), qPrintable(engine.reason()));
    EchoRecorder recorder(engine);
    // Enough silent devices for several rounds of the bound, few enough that their failed entries
    // (kept until the kernel collects them) leave the shared table room for the rest of the host.
    const int silentCount = 600;
    const int answeringCount = 150;
    QSet<quint64> silentIds;
    for (int i = 0, a = 0; i < silentCount + answeringCount; ++i) {
        const bool isSilent = a >= answeringCount || (i % 5 != 0);
        if (isSilent)
            silentIds.insert(quint64(i));
        recorder.send(quint64(i), isSilent ? silent() : answering(a++));
    }
    qint64 peakEntries = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (const auto now = neighbourtable::read())
            peakEntries = std::max(peakEntries, now->entries);
    });
    watch.start(20);
    QVERIFY(recorder.waitForTotal(silentCount + answeringCount, 60000));
    watch.stop();
    const std::optional<neighbourtable::Stats> after = neighbourtable::read();
    QVERIFY(after);
    QCOMPARE(after->tableFulls - before->tableFulls, qint64(0));
    QVERIFY2(peakEntries < capacity, qPrintable(QStringLiteral("%1 of %2").arg(peakEntries).arg(capacity)));
    QCOMPARE(recorder.fromInsideSend, 0);
    for (auto it = recorder.outcomes.cbegin(); it != recorder.outcomes.cend(); ++it) {
        QCOMPARE(it->count, 1);
        QCOMPARE(it->status, silentIds.contains(it.key()) ? int(IpReqTimedOut) : int(IpSuccess));
    }
    QVERIFY2(recorder.peakOnLinkInFlight <= engine.onLinkBound(),
             qPrintable(QString::number(recorder.peakOnLinkInFlight)));
    QCOMPARE(recorder.peakOnLinkInFlight, engine.onLinkBound());
}

QTEST_GUILESS_MAIN(TestEchoOnLink)
#include "tst_echoonlink.moc"
