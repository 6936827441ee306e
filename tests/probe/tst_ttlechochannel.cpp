// The path tracer's channel on the platform's own ICMP service inside scripts/rig.sh: every echo
// that gets an answer is handed over once, under its own tag, however many echoes to silent
// addresses wait out their time-outs beside it.
#include "probe/echotransportfactory.h"
#include "probe/ttlechochannel.h"
#include "tst_rigaddresses.h"

#include <QElapsedTimer>
#include <QHash>
#include <QtTest>

#include <cerrno>

using namespace probe;
using namespace rigaddress;

namespace {

struct Echo
{
    quint32 address = 0;
    int hop = 0;
    quint16 tag = 0;
};

} // namespace

class TestTtlEchoChannel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void answersAmongSilent_data();
    void answersAmongSilent();
};

void TestTtlEchoChannel::initTestCase()
{
    if (qgetenv("TELVAR_RIG") != "1")
        QFAIL("run this test through scripts/rig.sh: it needs the rig's silent addresses");
}

void TestTtlEchoChannel::answersAmongSilent_data()
{
    QTest::addColumn<int>("silentCount");
    QTest::addColumn<int>("answeringCount");
    QTest::addColumn<int>("sweepSilentCount"); // the sweep's echoes, with the system when the trace starts
    QTest::newRow("a few silent") << 20 << 100 << 0;
    // More silent echoes at once than wine's ICMP driver holds (256): it ends the others at once for
    // want of room, and the answering ones, sent last, must still be heard.
    QTest::newRow("more silent than the system holds") << 300 << 100 << 0;
    // The room is someone else's: none of the trace's own echoes ending brings it back.
    QTest::newRow("the sweep holds the system's room") << 0 << 100 << 300;
}

void TestTtlEchoChannel::answersAmongSilent()
{
    QFETCH(int, silentCount);
    QFETCH(int, answeringCount);
    QFETCH(int, sweepSilentCount);
    const std::unique_ptr<EchoTransport> sweep = makeEchoTransport(sweepSilentCount + 1);
    int sweepDone = 0;
    QObject::connect(sweep.get(), &EchoTransport::completed, sweep.get(), [&sweepDone] { ++sweepDone; });
    if (sweepSilentCount > 0) {
        QVERIFY2(sweep->open(), qPrintable(sweep->reason()));
        for (int i = 0; i < sweepSilentCount; ++i)
            sweep->send(quint64(i), silent(i));
        // Long enough for all of them to go out, well within their time-out of a second.
        QTest::qWait(300);
    }

    std::vector<Echo> echoes;
    std::vector<quint32> targets;
    for (int i = 0; i < silentCount + answeringCount; ++i) {
        const bool answers = i >= silentCount;
        const quint32 address = answers ? answering(i - silentCount) : silent(i);
        // On loopback every time to live reaches the target: the hop only has to travel with the echo.
        echoes.push_back({address, 1 + i % 3, quint16(i)});
        targets.push_back(address);
    }
    const std::unique_ptr<TtlEchoChannel> channel = makeTtlEchoChannel();
    QHash<quint16, QList<HopAnswer>> answers;
    const auto take = [&answers](const HopAnswer &answer) { answers[answer.tag].append(answer); };
    QObject context;
    // Read only when the channel says answers may be waiting, as the tracer does between its sends.
    QVERIFY2(channel->open(targets, &context, [&channel, &take] { channel->poll(take); }),
             qPrintable(channel->reason()));

    const int timeoutMs = 1000;
    QElapsedTimer clock;
    clock.start();
    size_t sent = 0;
    while (clock.elapsed() < 20000 && (sent < echoes.size() || answers.size() < answeringCount)) {
        for (; sent < echoes.size(); ++sent) {
            const Echo &echo = echoes[sent];
            const int error = channel->send(echo.address, echo.hop, echo.tag, timeoutMs);
            if (error == EAGAIN || error == ENOBUFS)
                break;
            QVERIFY2(error == 0, qPrintable(QStringLiteral("send %1: errno %2").arg(sent).arg(error)));
        }
        QTest::qWait(1);
    }
    // Whatever else would come for them (a second answer, say) has come by now.
    QTest::qWait(100);
    channel->close();
    if (sweepSilentCount > 0)
        QTRY_COMPARE_WITH_TIMEOUT(sweepDone, sweepSilentCount, 10000);

    QCOMPARE(sent, echoes.size());
    for (const Echo &echo : echoes) {
        const bool expected = echo.tag >= silentCount;
        const QList<HopAnswer> got = answers.value(echo.tag);
        const QByteArray where = "echo " + QByteArray::number(echo.tag);
        QVERIFY2(got.size() == (expected ? 1 : 0),
                 QByteArray(where + ": " + QByteArray::number(got.size()) + " answers").constData());
        if (!expected)
            continue;
        QVERIFY2(got.first().kind == HopAnswer::Reply, where.constData());
        QVERIFY2(got.first().from == echo.address, where.constData());
        QVERIFY2(got.first().destination == echo.address, where.constData());
    }
}

QTEST_GUILESS_MAIN(TestTtlEchoChannel)
#include "tst_ttlechochannel.moc"
