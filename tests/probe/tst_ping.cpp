// probe::Ping, the one-address echo, on real sockets inside scripts/rig.sh's namespace.
#include "probe/icmpstatus.h"
#include "probe/inetaddr.h"
#include "probe/ping.h"
#include "tst_icmprig.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cstring>

using namespace probe;
using Kind = IcmpSocket::Kind;

// Sends one real echo per case with Ping() and checks the returned status together with the reply
// record it fills in. The outcome rows pair each socket kind with answering, silent and rejecting
// addresses, while the other tests cover calls that must return -1 and leave the record byte for
// byte as it was. Records therefore start out full of a pattern, so a field counts as written only
// when it has really changed.
Q_DECLARE_METATYPE(probe::IcmpSocket::Kind)

namespace {

// A record full of a pattern, to see which bytes Ping() wrote.
EchoReply patternedReply()
{
    EchoReply reply;
    // A non-zero fill keeps a field that was left alone from passing for a genuine 0, such as the
    // round trip of a timed-out echo.
    memset(static_cast<void *>(&reply), 0xa5, sizeof reply);
    return reply;
}

} // namespace

class TestPing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void outcome_data();
    void outcome();
    void unusableAddress_data();
    void unusableAddress();
    void noSocketRights();
};

void TestPing::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip the other test functions, so none of them
    // reports a misleading result outside the rig.
    if (!rig::active())
        QFAIL("run this test through scripts/rig.sh: it needs the rig's silent and unreachable addresses");
}

void TestPing::outcome_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("status");
    // Three socket kinds times four addresses give twelve rows, and the same address must come to
    // the same status whichever socket carries the echo.
    for (const auto &[name, kind] :
         {std::pair("automatic", Kind::Automatic), std::pair("ping socket", Kind::Datagram),
          std::pair("raw socket", Kind::Raw)}) {
        QTest::addRow("%s: answers", name) << kind << QStringLiteral("127.0.0.1") << int(IpSuccess);
        QTest::addRow("%s: answers, short form", name)
            << kind << QStringLiteral("127.0.2.1") << int(IpSuccess);
        QTest::addRow("%s: silent", name) << kind << QStringLiteral("127.0.0.7") << int(IpReqTimedOut);
        QTest::addRow("%s: unreachable", name)
            << kind << QStringLiteral("127.0.0.250") << int(IpDestHostUnreachable);
    }
}

void TestPing::outcome()
{
    QFETCH(Kind, kind);
    QFETCH(QString, address);
    QFETCH(int, status);
    EchoReply reply = patternedReply();
    QElapsedTimer clock;
    clock.start();
    const qint32 result = Ping(address, reply, kind);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(result, status);
    QCOMPARE(qint32(reply.Status), status);
    // The clock runs around the whole call, so the reported round trip cannot exceed it. A
    // leftover pattern would show up here as a huge time.
    QVERIFY2(qint64(reply.RoundTripTime) <= elapsed, qPrintable(QString::number(reply.RoundTripTime)));
    if (status == IpSuccess) {
        QCOMPARE(reply.Address, *inetAddr(address));
        QCOMPARE(int(reply.DataSize), 5);
        // The payload is located by its offset from the start of the record itself, so the five
        // bytes must lie where DataOffset says.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(&reply) + reply.DataOffset, reply.DataSize),
                 QByteArray("hello"));
    } else if (status == IpReqTimedOut) {
        QVERIFY2(elapsed >= 990, qPrintable(QString::number(elapsed)));
        QCOMPARE(reply.RoundTripTime, 0U);
    } else {
        // A rejection has to end the wait early; a result that came only with the time-out would
        // take at least the 990 ms demanded above.
        QVERIFY2(elapsed < 900, qPrintable(QString::number(elapsed)));
        // The host that reported it: in the rig, the target itself rejects the echo.
        QCOMPARE(reply.Address, *inetAddr(address));
    }
}

void TestPing::unusableAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("all ones") << QStringLiteral("255.255.255.255");
    QTest::newRow("zero") << QStringLiteral("0.0.0.0");
    QTest::newRow("empty") << QString();
    QTest::newRow("name") << QStringLiteral("frontdoor.local");
    QTest::newRow("part too big") << QStringLiteral("127.0.0.256");
}

void TestPing::unusableAddress()
{
    QFETCH(QString, address);
    const EchoReply before = patternedReply();
    EchoReply reply = before;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Ping(address, reply), -1);
    QVERIFY(clock.elapsed() < 500); // no echo was waited for
    QVERIFY(memcmp(&reply, &before, sizeof reply) == 0);
}

void TestPing::noSocketRights()
{
    rig::NoIcmpRights noRights;
    // CI runs the rig as root, where this always works.
    if (!noRights.ok() && rig::inUserNamespace())
        QSKIP("an unprivileged rig cannot withdraw the right to open ping sockets");
    QVERIFY(noRights.ok());
    const EchoReply before = patternedReply();
    EchoReply reply = before;
    // This address answers in outcome(), so -1 here comes from the withdrawn rights and not from
    // the target.
    QCOMPARE(Ping(QStringLiteral("127.0.0.1"), reply), -1);
    QVERIFY(memcmp(&reply, &before, sizeof reply) == 0);
}

QTEST_GUILESS_MAIN(TestPing)
#include "tst_ping.moc"
