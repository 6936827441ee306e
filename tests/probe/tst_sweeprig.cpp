// The sweep over the real ICMP echo engine, inside the loopback-only namespace of scripts/rig.sh.

#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "probe/icmpechoengine_linux.h"
#include "tst_icmprig.h"

#include <QElapsedTimer>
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
    void confirmationEchoes_data();
    void confirmationEchoes();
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

    DeviceLog log;
    log.setEchoStream(nullptr);
    probe::IcmpEchoEngine engine;
    DeviceSweep sweep(engine, table, log);
    QSignalSpy finished(&sweep, &DeviceSweep::finished);
    QSignalSpy unavailable(&sweep, &DeviceSweep::echoServiceUnavailable);
    QSignalSpy errors(&sweep, &DeviceSweep::errorRaised);
    QVERIFY(sweep.start());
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

void TestSweepRig::confirmationEchoes_data()
{
    QTest::addColumn<int>("confirm");
    // Per device of the table below: how its line starts and how many echoes it was sent.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("off") << 0 << QStringList{QStringLiteral("ER 1"), QStringLiteral("ER 1"),
                                             QStringLiteral("ER 1"), QStringLiteral("ER 1"),
                                             QStringLiteral("OK 1"), QStringLiteral("ER 0")};
    QTest::newRow("two confirmation echoes")
        << 2 << QStringList{QStringLiteral("OK 2"), QStringLiteral("ER 3"), QStringLiteral("ER 3"),
                            QStringLiteral("ER 3"), QStringLiteral("OK 1"), QStringLiteral("ER 0")};
}

void TestSweepRig::confirmationEchoes()
{
    QFETCH(int, confirm);
    QFETCH(QStringList, expected);
    QVERIFY2(rig::rearmDropsFirst(), "cannot reset the rig's set of addresses that dropped their first echo");

    const QDateTime before(QDate(2001, 1, 1), QTime(12, 0, 0));
    const QStringList addresses = {
        QString::fromLatin1(rig::DropsFirst), QString::fromLatin1(rig::Silent),
        QStringLiteral("127.0.0.8"),          QString::fromLatin1(rig::Unreachable),
        QString::fromLatin1(rig::Answering),  QStringLiteral("not an address")};
    inventory::DeviceTable table;
    for (int i = 0; i < addresses.size(); ++i)
        table.Devices.append(
            DeviceEntry{addresses.at(i), QStringLiteral("Rig %1").arg(i), qint16(i), before});

    DeviceLog log;
    log.setEchoStream(nullptr);
    probe::IcmpEchoEngine engine;
    DeviceSweep sweep(engine, table, log);
    sweep.setConfirmEchoes(confirm);
    QSignalSpy finished(&sweep, &DeviceSweep::finished);
    QSignalSpy errors(&sweep, &DeviceSweep::errorRaised);
    const QDateTime start = QDateTime::currentDateTime();
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(sweep.start());
    QVERIFY(finished.wait(30000));
    const qint64 tookMs = elapsed.elapsed();

    QCOMPARE(errors.count(), 0);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(log.count(), addresses.size());
    const qint64 timeoutMs = IcmpSocket::EchoTimeoutMs;
    for (int i = 0; i < addresses.size(); ++i) {
        const QString &line = log.lines().at(i);
        const bool ok = expected.at(i).startsWith(QLatin1String("OK"));
        const int echoes = expected.at(i).mid(3).toInt();
        QVERIFY2(line.startsWith(ok ? QLatin1String("OK- ") : QLatin1String("ER- ")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral(", IP: ") + addresses.at(i) + QStringLiteral(" (")),
                 qPrintable(line));
        const DeviceSweep::Outcome &outcome = sweep.outcomes().at(size_t(i));
        QCOMPARE(outcome.echoes, echoes);
        QCOMPARE(outcome.answered, ok);
        QCOMPARE(table.Devices.at(i).LastSeen != before, ok);
        // Each echo lost waited out its time-out before the next one went out.
        const int lost = addresses.at(i) == QLatin1String(rig::Unreachable) ? 0 : ok ? echoes - 1 : echoes;
        QVERIFY2(start.msecsTo(outcome.stamp) >= lost * timeoutMs - 50,
                 qPrintable(outcome.stamp.toString(Qt::ISODateWithMs)));
    }
    // A silent device costs one time-out per echo, the echoes of one device following each other;
    // the devices are still probed together, so two silent ones take no longer than one. The upper
    // bound leaves a whole time-out of slack: this is about how the echoes are sent, not speed.
    QVERIFY2(tookMs >= (1 + confirm) * timeoutMs - 50, qPrintable(QString::number(tookMs)));
    QVERIFY2(tookMs < (2 + confirm) * timeoutMs, qPrintable(QString::number(tookMs)));
}

QTEST_GUILESS_MAIN(TestSweepRig)
#include "tst_sweeprig.moc"
