// The ICMP socket fails in the middle of a sweep (run inside the namespace rig): the engine's
// descriptor is replaced under it, as a socket torn down by the system would be. The sweep must
// report the failure once, end early and keep the lines already logged; the next sweep opens a
// fresh socket and logs every device again.

#include "inventory/devicetable.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "probe/icmpechoengine_linux.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

class tst_SweepSocketFault : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void socketFailsMidSweep_data();
    void socketFailsMidSweep();
};

namespace {

// 127/8 answers in the rig; 198.18.0.0/24 is on-link (see initTestCase()) with nobody there, so its
// devices are silent and, being on-link, held to the engine's bound.
QList<inventory::DeviceEntry> devices(int count)
{
    QList<inventory::DeviceEntry> list;
    for (int i = 0; i < count; ++i) {
        inventory::DeviceEntry entry;
        // Alternating answering and silent devices keep the sweep going for a while.
        entry.Address = i % 2 ? QStringLiteral("198.18.0.%1").arg(2 + i % 190)
                              : QStringLiteral("127.0.2.%1").arg(1 + i % 250);
        entry.Name = QStringLiteral("Device %1").arg(i + 1);
        entry.MachNo = qint16(i + 1);
        list.append(entry);
    }
    return list;
}

} // namespace

void tst_SweepSocketFault::initTestCase()
{
    if (qEnvironmentVariable("TELVAR_RIG") != QLatin1String("1"))
        QSKIP("needs the namespace rig (scripts/rig.sh)");
    // Only echoes to on-link devices are bounded: the rig's own addresses would all be in flight
    // at once and the sweep over before the socket could fail under it. Silent on-link devices: a
    // veth pair whose far end nobody answers on.
    const auto ip = [](const QString &arguments) {
        return QProcess::execute(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    };
    QCOMPARE(ip(QStringLiteral("link add silent0 type veth peer name silent1")), 0);
    QCOMPARE(ip(QStringLiteral("addr add 198.18.0.1/24 dev silent0")), 0);
    QCOMPARE(ip(QStringLiteral("link set silent1 up")), 0);
    QCOMPARE(ip(QStringLiteral("link set silent0 up")), 0);
}

void tst_SweepSocketFault::socketFailsMidSweep_data()
{
    QTest::addColumn<QString>("replacement");
    // Something that is no socket in the socket's place: always readable (the failure shows on
    // the next read) or never readable (it shows on the next send).
    QTest::newRow("descriptor now a readable file") << QStringLiteral("/dev/null");
    QTest::newRow("descriptor now an empty pipe") << QStringLiteral("pipe");
}

void tst_SweepSocketFault::socketFailsMidSweep()
{
    QFETCH(QString, replacement);
    constexpr int Count = 120;

    probe::IcmpEchoEngine::Options options;
    options.maxInFlight = 4; // a slow sweep: every silent on-link device holds a slot for its time-out
    options.timeoutMs = 300;
    probe::IcmpEchoEngine engine(options);
    inventory::DeviceTable table;
    table.Devices = devices(Count);
    probe::DeviceLog log;
    log.setEchoStream(nullptr);
    probe::DeviceSweep sweep(engine, table, log);
    QSignalSpy errors(&sweep, &probe::DeviceSweep::errorRaised);
    QSignalSpy finished(&sweep, &probe::DeviceSweep::finished);
    QSignalSpy unavailable(&sweep, &probe::DeviceSweep::echoServiceUnavailable);

    QVERIFY(sweep.start());
    QTRY_VERIFY_WITH_TIMEOUT(log.count() >= 6, 30000);
    QVERIFY(engine.isOpen());
    QCOMPARE(finished.size(), 0);

    int stand = -1;
    int pipeEnds[2] = {-1, -1};
    if (replacement == QLatin1String("pipe")) {
        QCOMPARE(::pipe2(pipeEnds, O_CLOEXEC), 0);
        stand = pipeEnds[0];
    } else {
        stand = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    QVERIFY(stand >= 0);
    const int engineFd = engine.socketDescriptor();
    QVERIFY(engineFd >= 0);
    QCOMPARE(::dup2(stand, engineFd), engineFd);
    ::close(stand);
    const auto closeWriteEnd = qScopeGuard([&] {
        if (pipeEnds[1] >= 0)
            ::close(pipeEnds[1]);
    });
    const QStringList before = log.lines();

    QVERIFY(finished.wait(30000));
    QTest::qWait(100);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.first().at(0).toInt() != 0);
    QVERIFY2(errors.first().at(1).toString().contains(QStringLiteral("ICMP socket")),
             qPrintable(errors.first().at(1).toString()));
    QCOMPARE(unavailable.size(), 0);
    // Lines logged before the failure are still there, in their order; the sweep ended early.
    QVERIFY(log.count() >= before.size());
    QCOMPARE(log.lines().mid(0, before.size()), before);
    QVERIFY(log.count() < Count);
    QVERIFY(!sweep.isRunning());

    // The next sweep starts on a fresh socket and logs every device.
    log.clear();
    errors.clear();
    finished.clear();
    QVERIFY(sweep.start());
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(log.count(), qsizetype(Count));
    // Answering devices are logged as such: the fresh socket really works.
    int answered = 0;
    for (int i = 0; i < Count; ++i) {
        const QString &line = log.lines().at(i);
        if (!line.startsWith(QStringLiteral("ER-")))
            ++answered;
        if (i % 2)
            QVERIFY2(line.startsWith(QStringLiteral("ER-")), qPrintable(line)); // a silent address
    }
    QVERIFY2(answered >= Count / 2 - 2, qPrintable(log.lines().join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_SweepSocketFault)
#include "tst_sweepsocketfault.moc"
