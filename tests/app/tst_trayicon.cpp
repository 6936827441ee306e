/*
 * Checks how the tray icon sums up the device states and what its menu does. A table of counts
 * pins the rule that picks a look from silent, unknown and total devices. The second test feeds a
 * table and two sweeps into a DeviceStates and reads look and tooltip back straight after each
 * call, with no turn of the event loop between, so the tray has to follow at once. The last test
 * triggers the menu entries and records which callbacks ran.
 */
#include "app/trayicon.h"
#include "inventory/devicetable.h"
#include "monitor/devicestates.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

using app::TrayIcon;

class tst_TrayIcon : public QObject
{
    Q_OBJECT
private slots:
    void look_data();
    void look();
    void followsTheDeviceStates();
    void menuCallsBack();
};

void tst_TrayIcon::look_data()
{
    QTest::addColumn<int>("silent");
    QTest::addColumn<int>("unknown");
    QTest::addColumn<int>("total");
    // The look travels as int: the rows cast the enum, and look() casts the result of lookFor()
    // before comparing.
    QTest::addColumn<int>("look");
    // Without devices both counts are 0, just as when all answer; only the total tells the two
    // apart.
    QTest::newRow("no devices") << 0 << 0 << 0 << int(TrayIcon::Look::Unknown);
    QTest::newRow("none known yet") << 0 << 3 << 3 << int(TrayIcon::Look::Unknown);
    QTest::newRow("all answer") << 0 << 0 << 3 << int(TrayIcon::Look::Answering);
    QTest::newRow("one silent") << 1 << 0 << 3 << int(TrayIcon::Look::Silent);
    QTest::newRow("silent beats unknown") << 1 << 2 << 3 << int(TrayIcon::Look::Silent);
}

void tst_TrayIcon::look()
{
    QFETCH(int, silent);
    QFETCH(int, unknown);
    QFETCH(int, total);
    QFETCH(int, look);
    QCOMPARE(int(TrayIcon::lookFor(silent, unknown, total)), look);
}

void tst_TrayIcon::followsTheDeviceStates()
{
    monitor::DeviceStates states;
    TrayIcon tray(states, {}, {}, {});
    QCOMPARE(tray.look(), TrayIcon::Look::Unknown);

    inventory::DeviceTable table;
    table.Devices = {{QStringLiteral("127.0.0.1"), QStringLiteral("A"), 1, {}},
                     {QStringLiteral("127.0.0.2"), QStringLiteral("B"), 2, {}}};
    states.setTable(table);
    QCOMPARE(tray.look(), TrayIcon::Look::Unknown);
    // A device not yet swept counts as unknown, not as silent, hence 0 of 2 while the look is
    // still Unknown.
    QCOMPARE(tray.icon().toolTip(), QStringLiteral("0 of 2 devices silent"));

    const QDateTime now = QDateTime::currentDateTime();
    // Each outcome is stamped with the same `now`, also those of the second sweep, whose own start
    // and end lie 30 and 31 seconds later.
    auto outcome = [&](const QString &address, const QString &name, qint16 machNo, bool answered) {
        probe::DeviceSweep::Outcome o;
        o.address = address;
        o.name = name;
        o.machNo = machNo;
        o.answered = answered;
        o.stamp = now;
        return o;
    };
    states.applySweep({outcome(QStringLiteral("127.0.0.1"), QStringLiteral("A"), 1, true),
                       outcome(QStringLiteral("127.0.0.2"), QStringLiteral("B"), 2, false)},
                      now, now);
    QCOMPARE(tray.look(), TrayIcon::Look::Silent);
    QCOMPARE(tray.icon().toolTip(), QStringLiteral("1 of 2 devices silent"));

    states.applySweep({outcome(QStringLiteral("127.0.0.1"), QStringLiteral("A"), 1, true),
                       outcome(QStringLiteral("127.0.0.2"), QStringLiteral("B"), 2, true)},
                      now.addSecs(30), now.addSecs(31));
    QCOMPARE(tray.look(), TrayIcon::Look::Answering);
    QCOMPARE(tray.icon().toolTip(), QStringLiteral("0 of 2 devices silent"));
    QVERIFY(!tray.icon().icon().isNull());
}

void tst_TrayIcon::menuCallsBack()
{
    monitor::DeviceStates states;
    QStringList calls;
    TrayIcon tray(
        states, [&] { calls << QStringLiteral("show"); }, [&] { calls << QStringLiteral("hide"); },
        [&] { calls << QStringLiteral("end"); });
    QStringList texts;
    // Texts and calls are gathered in menu order, so the two comparisons together tie each label
    // to its callback.
    for (QAction *action : tray.menu().actions())
        if (!action->isSeparator()) {
            texts << action->text();
            action->trigger();
        }
    QCOMPARE(texts, (QStringList{QStringLiteral("Show"), QStringLiteral("Hide"), QStringLiteral("End")}));
    QCOMPARE(calls, (QStringList{QStringLiteral("show"), QStringLiteral("hide"), QStringLiteral("end")}));
}

QTEST_MAIN(tst_TrayIcon)
#include "tst_trayicon.moc"
