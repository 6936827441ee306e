// The sweep over the real ICMP echo engine, inside the loopback-only namespace of scripts/rig.sh.

#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "probe/icmpechoengine.h"
#include "tst_icmprig.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace probe;
using inventory::DeviceEntry;

class TestSweepRig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sweepOverRealEchoes();
};

void TestSweepRig::initTestCase()
{
    if (!rig::active())
        QSKIP("needs the namespace of scripts/rig.sh");
}

void TestSweepRig::sweepOverRealEchoes()
{
    const QDateTime before(QDate(2001, 1, 1), QTime(12, 0, 0));
    struct Device
    {
        QString address;
        bool answers;
    };
    // Silent devices complete last, so answers further down the table arrive before the lines above
    // them can be written.
    const QList<Device> devices = {
        {QString::fromLatin1(rig::Silent), false}, {QString::fromLatin1(rig::Answering), true},
        {QStringLiteral("not an address"), false}, {QString::fromLatin1(rig::Unreachable), false},
        {QStringLiteral("127.0.1.5"), true},       {QStringLiteral("127.0.0.8"), false},
        {QStringLiteral("127.0.1.6"), true},
    };
    inventory::DeviceTable table;
    for (int i = 0; i < devices.size(); ++i)
        table.Devices.append(
            DeviceEntry{devices.at(i).address, QStringLiteral("Rig %1").arg(i), qint16(i), before});
    table.DeviceCount = qint16(table.Devices.size());

    DeviceLog log;
    log.setEchoStream(nullptr);
    probe::IcmpEchoEngine engine;
    DeviceSweep sweep(engine, table, log);
    QSignalSpy finished(&sweep, &DeviceSweep::finished);
    QSignalSpy unavailable(&sweep, &DeviceSweep::echoServiceUnavailable);
    QSignalSpy errors(&sweep, &DeviceSweep::errorRaised);
    QVERIFY(sweep.PingAllDevices());
    QVERIFY(finished.wait(20000));

    QCOMPARE(unavailable.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(!engine.isOpen());
    QCOMPARE(log.count(), devices.size());
    static const QRegularExpression rtt(QStringLiteral(", Time : (-?\\d+) ms$"));
    for (int i = 0; i < devices.size(); ++i) {
        const QString &line = log.lines().at(i);
        QVERIFY2(line.startsWith(devices.at(i).answers ? QLatin1String("OK- ") : QLatin1String("ER- ")),
                 qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral(", IP: ") + devices.at(i).address + QStringLiteral(" (Rig ") +
                               QString::number(i) + QStringLiteral("/") + QString::number(i) + u')'),
                 qPrintable(line));
        QVERIFY2(rtt.match(line).hasMatch(), qPrintable(line));
        const bool seen = table.Devices.at(i).LastSeen != before;
        QCOMPARE(seen, devices.at(i).answers);
    }
    // The unusable address shows the time its table predecessor recorded.
    QCOMPARE(rtt.match(log.lines().at(2)).captured(1), rtt.match(log.lines().at(1)).captured(1));
}

QTEST_GUILESS_MAIN(TestSweepRig)
#include "tst_sweeprig.moc"
