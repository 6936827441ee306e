/*
 * Runs mutes and acknowledgements from the page's actions down to DeviceStates and back to what
 * the user sees. A Fixture feeds sweeps into the states; a DevicesPage built on them gets a
 * selection and a triggered action, and the case then reads the stored hold, the holdChanged and
 * errorRaised signals, the status column or the device window's labels. Cases whose end times or
 * texts depend on the page's clock pin it with setClock(). Instants are written in UTC and shown
 * in Berlin time, which main() sets up before the application is made.
 */
#include "agent/peercredentials.h"
#include "app/acknowledgedialog.h"
#include "app/devicealertmenu.h"
#include "app/devicefilterproxy.h"
#include "app/devicespage.h"
#include "app/devicetablemodel.h"
#include "app/devicewindow.h"
#include "config/errornumbers.h"
#include "inventory/devicetable.h"
#include "monitor/devicestates.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using app::DeviceAlertMenu;
using app::DevicesPage;
using app::DeviceTableModel;
using monitor::DeviceKey;
using monitor::DeviceStates;

// The Devices view's mutes and acknowledgements: the context menu, what it leaves in the device
// states, and how the table and the device window show it. Local time is Berlin's.
class tst_DeviceAlerts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void menuMutesTheSelectedDevices_data();
    void menuMutesTheSelectedDevices();
    void menuFollowsTheSelection_data();
    void menuFollowsTheSelection();
    void rightClickActsOnTheRowUnderIt();
    void reloadKeepsTheSelectedDevices();
    void acknowledgeAsksForAComment();
    void acknowledgementOfARecoveredDeviceIsTold();
    void unmuteEndsTheSelectedMutes();
    void statusColumnShowsProgressAndHolds_data();
    void statusColumnShowsProgressAndHolds();
    void deviceWindowShowsHoldsAsTheyChange();
};

namespace {

// In the page's initial order rows 0, 1 and 2 are Door, Gate and Hall.
const DeviceKey Door{QStringLiteral("127.0.0.1"), 1};
const DeviceKey Gate{QStringLiteral("127.0.0.2"), 2};
const DeviceKey Hall{QStringLiteral("127.0.0.3"), 3};

QDateTime utc(int year, int month, int day, int hour, int minute, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, 0, ms), QTimeZone::utc());
}

// Door, Gate and Hall, in that order, with the devices in `silent` silent and the others answering.
struct Fixture
{
    DeviceStates states;
    inventory::DeviceTable table;

    Fixture()
    {
        for (const DeviceKey &key : {Door, Gate, Hall})
            table.Devices.append({key.address, QStringLiteral("Room %1").arg(key.machNo), key.machNo, {}});
        table.Devices[0].Name = QStringLiteral("Door");
        table.Devices[1].Name = QStringLiteral("Gate");
        table.Devices[2].Name = QStringLiteral("Hall");
        states.setTable(table);
    }

    void sweep(const QList<DeviceKey> &silent, const QDateTime &at)
    {
        std::vector<probe::DeviceSweep::Outcome> outcomes;
        for (const inventory::DeviceEntry &e : std::as_const(table.Devices)) {
            // Silence is named, answering is the rest: sweep({}, at) is the sweep in which all
            // three answer.
            const bool answered = !silent.contains(DeviceKey{e.Address, e.MachNo});
            outcomes.push_back({e.Address, e.Name, e.MachNo, answered, answered ? 4u : 0u, at, QString(), 1});
        }
        states.applySweep(outcomes, at, at);
    }

    // The key has to be in the table, as the result of find() is dereferenced straight away.
    const monitor::DeviceState &state(const DeviceKey &key) const { return *states.find(key); }
};

// Rows are those of the view's model, so after sorting they count in the order shown. The
// selection is emptied first, and each row is then added to it; the Rows flag widens column 0 to
// the full row.
void selectRows(DevicesPage &page, const QList<int> &rows)
{
    QItemSelectionModel *selection = page.table()->selectionModel();
    selection->clearSelection();
    for (int row : rows)
        selection->select(page.table()->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Ends the whole run on a misspelt name, instead of passing a null pointer on to the caller.
QAction *action(const QObject &page, const char *name)
{
    auto *found = page.findChild<QAction *>(QLatin1String(name));
    if (!found)
        qFatal("no action %s", name);
    return found;
}

// Looks the device up by key in the page's own model, so sorting and selection in the view make no
// difference.
QString statusShown(const DevicesPage &page, const DeviceKey &key, int role = Qt::DisplayRole)
{
    return page.model().index(page.model().rowOf(key), DeviceTableModel::StatusColumn).data(role).toString();
}

// The event goes to the viewport, whose coordinates visualRect() uses too; the global position is
// worked out from the same point.
void rightClick(QTableView *view, const QPoint &at)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
}

} // namespace

// Qt Test calls this slot ahead of the cases and skips them if it fails, so a machine without
// Berlin's rules is told apart from a wrong mute time. Berlin is 3600 seconds ahead of UTC in
// January and 7200 in July.
void tst_DeviceAlerts::initTestCase()
{
    // The cases below are written for Berlin's clock changes.
    QCOMPARE(utc(2026, 1, 10, 12, 0).toLocalTime().offsetFromUtc(), 3600);
    QCOMPARE(utc(2026, 7, 10, 12, 0).toLocalTime().offsetFromUtc(), 7200);
}

void tst_DeviceAlerts::menuMutesTheSelectedDevices_data()
{
    // Holds the action's object name; now and until are UTC, shown is Berlin's clock: an end at
    // 09:00 UTC reads 10:00 in March before the change.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("until"); // invalid: until the device answers
    QTest::addColumn<QString>("shown");
    // Every clock stands past a whole second: the end is a whole minute all the same.
    QTest::newRow("1 hour") << "uxMuteOneHour" << utc(2026, 3, 10, 8, 0, 750) << utc(2026, 3, 10, 9, 0)
                            << "2026-03-10 10:00";
    // Four hours are elapsed time: 00:30 in Berlin plus four hours reads 05:30, as the clock skips
    // from 02:00 to 03:00.
    QTest::newRow("4 hours over the spring change") << "uxMuteFourHours" << utc(2026, 3, 28, 23, 30, 750)
                                                    << utc(2026, 3, 29, 3, 30) << "2026-03-29 05:30";
    // 08:00 is a time on Berlin's clock: one hour ahead of UTC, it is 07:00 UTC.
    QTest::newRow("tomorrow 08:00") << "uxMuteUntilMorning" << utc(2026, 3, 10, 8, 0, 750)
                                    << utc(2026, 3, 11, 7, 0) << "2026-03-11 08:00";
    // It is 06:00 in Berlin on the 11th. Even so the mute runs to the 12th, not to 08:00 two hours
    // on.
    QTest::newRow("tomorrow 08:00 before 08:00") << "uxMuteUntilMorning" << utc(2026, 3, 11, 5, 0, 750)
                                                 << utc(2026, 3, 12, 7, 0) << "2026-03-12 08:00";
    // Past midnight in Berlin, still the day before in UTC: the local date counts.
    QTest::newRow("tomorrow 08:00 after local midnight")
        << "uxMuteUntilMorning" << utc(2026, 3, 10, 23, 30, 750) << utc(2026, 3, 12, 7, 0)
        << "2026-03-12 08:00";
    // Saturday 09:00 to Sunday 08:00 is 22 hours in spring and 24 in autumn.
    QTest::newRow("tomorrow 08:00 over the spring change")
        << "uxMuteUntilMorning" << utc(2026, 3, 28, 8, 0, 750) << utc(2026, 3, 29, 6, 0)
        << "2026-03-29 08:00";
    QTest::newRow("tomorrow 08:00 over the autumn change")
        << "uxMuteUntilMorning" << utc(2026, 10, 24, 7, 0, 750) << utc(2026, 10, 25, 7, 0)
        << "2026-10-25 08:00";
    // It is 01:30 in Berlin, before the jump; the end lies in summer time, so 08:00 is 06:00 UTC.
    QTest::newRow("tomorrow 08:00 in the night of the spring change")
        << "uxMuteUntilMorning" << utc(2026, 3, 29, 0, 30, 750) << utc(2026, 3, 30, 6, 0)
        << "2026-03-30 08:00";
    // It is 02:30 in summer time, the first of two such times that night; the end lies in winter
    // time, 07:00 UTC.
    QTest::newRow("tomorrow 08:00 in the night of the autumn change")
        << "uxMuteUntilMorning" << utc(2026, 10, 25, 0, 30, 750) << utc(2026, 10, 26, 7, 0)
        << "2026-10-26 08:00";
    QTest::newRow("until it answers")
        << "uxMuteUntilAnswer" << utc(2026, 3, 10, 8, 0, 750) << QDateTime() << "it answers";
}

void tst_DeviceAlerts::menuMutesTheSelectedDevices()
{
    // The local variable hides the helper of the same name, hence the ::action below.
    QFETCH(QString, action);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, until);
    QFETCH(QString, shown);
    Fixture f;
    f.sweep({Door}, now.addSecs(-60));
    DevicesPage page(f.states, {});
    // A frozen clock makes the end times exact; the real one would move on between the trigger and
    // the check.
    page.setClock([now] { return now; });
    selectRows(page, {0, 2});
    QCOMPARE(page.selectedDevices(), (QList<DeviceKey>{Door, Hall}));
    QSignalSpy holds(&f.states, &DeviceStates::holdChanged);
    QSignalSpy errors(&page, &DevicesPage::errorRaised);

    ::action(page, action.toLatin1().constData())->trigger();

    // Told to whoever keeps the holds (the history, the metrics), once per device.
    QCOMPARE(holds.size(), 2);
    QCOMPARE(errors.size(), 0);
    // The start is cut to a whole second: 08:00:00.750 is kept as 08:00:00.
    const QDateTime start = now.addMSecs(-now.time().msec());
    for (const DeviceKey &key : {Door, Hall}) {
        const auto &mute = f.state(key).mute;
        QVERIFY(mute);
        // Validity is compared first, because an open-ended mute has no instant to compare.
        QCOMPARE(mute->until.isValid(), until.isValid());
        if (until.isValid())
            QCOMPARE(mute->until.toMSecsSinceEpoch(), until.toMSecsSinceEpoch());
        QCOMPARE(mute->at.toMSecsSinceEpoch(), start.toMSecsSinceEpoch());
        QCOMPARE(mute->by, agent::ownUserName());
        QVERIFY(!mute->by.isEmpty());
        QVERIFY(mute->comment.isEmpty());
    }
    QVERIFY(!f.state(Gate).mute);
    QCOMPARE(statusShown(page, Door), QStringLiteral("Silent, muted until ") + shown);
    QCOMPARE(statusShown(page, Hall), QStringLiteral("Answering, muted until ") + shown);
    QCOMPARE(statusShown(page, Gate), QStringLiteral("Answering"));
}

void tst_DeviceAlerts::menuFollowsTheSelection_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<bool>("unmute");
    QTest::addColumn<bool>("acknowledge");
    // Door is silent and muted, Gate silent, Hall answers.
    QTest::newRow("nothing selected") << QList<int>{} << false << false << false;
    QTest::newRow("answering") << QList<int>{2} << true << false << false;
    QTest::newRow("silent") << QList<int>{1} << true << false << true;
    QTest::newRow("silent and muted") << QList<int>{0} << true << true << true;
    // One device that fits is enough: Gate is silent, so acknowledging is offered although Hall
    // answers. Unmuting needs one muted device in the same way.
    QTest::newRow("answering and silent") << QList<int>{1, 2} << true << false << true;
    QTest::newRow("all") << QList<int>{0, 1, 2} << true << true << true;
}

void tst_DeviceAlerts::menuFollowsTheSelection()
{
    QFETCH(QList<int>, rows);
    QFETCH(bool, mute);
    QFETCH(bool, unmute);
    QFETCH(bool, acknowledge);
    Fixture f;
    const QDateTime now = utc(2026, 3, 10, 8, 0);
    f.sweep({Door, Gate}, now);
    // The invalid end means until the device answers; Door stays silent, so the mute lasts for the
    // whole case.
    QVERIFY(f.states.setMute(Door, monitor::DeviceMute{QDateTime(), now, QStringLiteral("ops"), QString()}));
    DevicesPage page(f.states, {});
    selectRows(page, rows);
    for (const char *name : {"uxMuteOneHour", "uxMuteFourHours", "uxMuteUntilMorning", "uxMuteUntilAnswer"})
        QCOMPARE(action(page, name)->isEnabled(), mute);
    QCOMPARE(action(page, "uxUnmute")->isEnabled(), unmute);
    QCOMPARE(action(page, "uxAcknowledge")->isEnabled(), acknowledge);
}

void tst_DeviceAlerts::rightClickActsOnTheRowUnderIt()
{
    Fixture f;
    f.sweep({Door, Gate}, utc(2026, 3, 10, 8, 0));
    DevicesPage page(f.states, {});
    // The height leaves bare space under the three rows for the last click of this case.
    page.resize(page.tableWidth() + 8, 300);
    page.show();
    // Row positions are read from the laid-out view, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTableView *view = page.table();
    auto *menu = page.findChild<DeviceAlertMenu *>(QStringLiteral("uxDeviceMenu"));
    QCOMPARE(menu, &page.alertMenu());
    const auto rowCentre = [&](int row) { return view->visualRect(view->model()->index(row, 1)).center(); };

    // Within a selection of several rows, the menu acts on all of them.
    selectRows(page, {0, 1});
    rightClick(view, rowCentre(1));
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(page.selectedDevices(), (QList<DeviceKey>{Door, Gate}));
    QVERIFY(action(page, "uxAcknowledge")->isEnabled());
    // Hidden again, so that the next wait for visibility proves a new opening.
    menu->hide();

    // On a row outside it, on that row alone: Hall answers, so it cannot be acknowledged.
    rightClick(view, rowCentre(2));
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(page.selectedDevices(), QList<DeviceKey>{Hall});
    QVERIFY(action(page, "uxMuteOneHour")->isEnabled());
    QVERIFY(!action(page, "uxAcknowledge")->isEnabled());
    menu->hide();

    // Below the rows with nothing selected there is nothing to act on.
    view->selectionModel()->clearSelection();
    // Two pixels above the viewport's lower edge, where no row is left.
    rightClick(view, QPoint(rowCentre(2).x(), view->viewport()->height() - 2));
    // No signal tells that a menu did not open; running the waiting events gives one the chance to
    // appear before the check.
    QCoreApplication::processEvents();
    QVERIFY(!menu->isVisible());
}

void tst_DeviceAlerts::reloadKeepsTheSelectedDevices()
{
    Fixture f;
    f.sweep({Door}, utc(2026, 3, 10, 8, 0));
    DevicesPage page(f.states, {});
    // Sorting makes the shown order the reverse of the table's, so a selection kept by row number
    // in either would be noticed.
    page.table()->sortByColumn(DeviceTableModel::NameColumn, Qt::DescendingOrder); // Hall, Gate, Door
    selectRows(page, {0, 2});
    QCOMPARE(page.selectedDevices(), (QList<DeviceKey>{Hall, Door}));

    // A device added in front moves every row: the same devices stay selected, and only they.
    inventory::DeviceTable reloaded = f.table;
    reloaded.Devices.prepend({QStringLiteral("127.0.0.4"), QStringLiteral("Office"), 4, {}});
    // Office sorts above Hall, so the selected devices move from rows 0 and 2 to rows 1 and 3.
    f.states.setTable(reloaded);
    QCOMPARE(page.table()->model()->rowCount(), 4);
    QCOMPARE(page.selectedDevices(), (QList<DeviceKey>{Hall, Door}));
    QVERIFY(action(page, "uxAcknowledge")->isEnabled());

    // One of them leaves the table: the other stays selected.
    reloaded.Devices.removeLast(); // Hall
    f.states.setTable(reloaded);
    QCOMPARE(page.selectedDevices(), QList<DeviceKey>{Door});
    // Office alone remains and was never selected, so there is nothing left to mute.
    reloaded.Devices.removeLast(); // Gate
    reloaded.Devices.removeLast(); // Door
    f.states.setTable(reloaded);
    QVERIFY(page.selectedDevices().isEmpty());
    QVERIFY(!action(page, "uxMuteOneHour")->isEnabled());
}

void tst_DeviceAlerts::acknowledgeAsksForAComment()
{
    Fixture f;
    // The 400 ms have to vanish: the acknowledgement below is expected at exactly 08:00.
    const QDateTime now = utc(2026, 3, 10, 8, 0, 400);
    f.sweep({Door, Gate}, now.addSecs(-30));
    DevicesPage page(f.states, {});
    page.setClock([now] { return now; });
    page.show();
    QSignalSpy holds(&f.states, &DeviceStates::holdChanged);

    // Cancelled, nothing happens.
    selectRows(page, {1});
    action(page, "uxAcknowledge")->trigger();
    // QPointer turns null once the dialog is destroyed, which the waits below use to see that
    // closing it also deletes it.
    QPointer<app::AcknowledgeDialog> dialog = page.alertMenu().acknowledgeDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("uxAcknowledgeDialog"));
    // A single device is named with address and number; for several the question gives their
    // count.
    QVERIFY(dialog->question()->text().contains(QStringLiteral("Gate (127.0.0.2/2)")));
    dialog->reject();
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(holds.size(), 0);

    // All three selected: the two silent ones are acknowledged.
    selectRows(page, {0, 1, 2});
    action(page, "uxAcknowledge")->trigger();
    dialog = page.alertMenu().acknowledgeDialog();
    QVERIFY(dialog);
    // The trigger returns with the dialog open: no nested event loop.
    QVERIFY(dialog->isVisible());
    // 2, not 3: Hall is selected but answers, so it is left out.
    QVERIFY(dialog->question()->text().contains(QStringLiteral("2 silent devices")));
    QLineEdit *box = dialog->findChild<QLineEdit *>(QStringLiteral("uxAcknowledgeComment"));
    QCOMPARE(box, dialog->commentBox());
    QTest::keyClicks(box, QStringLiteral("cable cut"));
    // What the command line would refuse cannot be put in: a tab, a line break, too much text.
    box->insert(QStringLiteral("\tx"));
    box->insert(QStringLiteral("\nx"));
    QCOMPARE(box->text(), QStringLiteral("cable cut"));
    // 9 characters are there already; of the 300 more, 191 fit.
    box->insert(QString(300, u'x'));
    QCOMPARE(box->text().size(), 200);
    box->setText(QStringLiteral("cable cut, technician called"));
    dialog->accept();
    QTRY_VERIFY(dialog.isNull());

    QCOMPARE(holds.size(), 2);
    for (const DeviceKey &key : {Door, Gate}) {
        const auto &ack = f.state(key).acknowledgement;
        QVERIFY(ack);
        QCOMPARE(ack->by, agent::ownUserName());
        QCOMPARE(ack->comment, QStringLiteral("cable cut, technician called"));
        QCOMPARE(ack->at.toMSecsSinceEpoch(), utc(2026, 3, 10, 8, 0).toMSecsSinceEpoch());
        QVERIFY(!f.state(key).mute);
    }
    QVERIFY(!f.state(Hall).acknowledgement);
    QCOMPARE(statusShown(page, Door), QStringLiteral("Silent, acknowledged by ") + agent::ownUserName());
}

void tst_DeviceAlerts::acknowledgementOfARecoveredDeviceIsTold()
{
    Fixture f;
    const QDateTime now = utc(2026, 3, 10, 8, 0);
    f.sweep({Door}, now);
    DevicesPage page(f.states, {});
    page.setClock([now] { return now; });
    QSignalSpy errors(&page, &DevicesPage::errorRaised);
    selectRows(page, {0});
    action(page, "uxAcknowledge")->trigger();
    QPointer<app::AcknowledgeDialog> dialog = page.alertMenu().acknowledgeDialog();
    QVERIFY(dialog);
    // Door answers while the dialog waits.
    f.sweep({}, now.addSecs(30));
    // The dialog was opened for a silent device, but the state counts at the moment of accepting:
    // nothing is stored and one error names the device.
    dialog->accept();
    QVERIFY(!f.state(Door).acknowledgement);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toInt(), config::errors::AlertRequestRefused);
    QVERIFY2(errors[0][1].toString().contains(QStringLiteral("Door (127.0.0.1/1)")),
             qPrintable(errors[0][1].toString()));
}

void tst_DeviceAlerts::unmuteEndsTheSelectedMutes()
{
    Fixture f;
    const QDateTime now = utc(2026, 3, 10, 8, 0);
    f.sweep({Door}, now);
    for (const DeviceKey &key : {Door, Gate, Hall})
        QVERIFY(
            f.states.setMute(key, monitor::DeviceMute{now.addSecs(3600), now, QStringLiteral("ops"), {}}));
    DevicesPage page(f.states, {});
    // Made after the three setMute() calls, so it counts the two unmutes alone.
    QSignalSpy holds(&f.states, &DeviceStates::holdChanged);
    selectRows(page, {0, 2});
    action(page, "uxUnmute")->trigger();
    QCOMPARE(holds.size(), 2);
    QVERIFY(!f.state(Door).mute);
    QVERIFY(!f.state(Hall).mute);
    QVERIFY(f.state(Gate).mute);
    QCOMPARE(statusShown(page, Door), QStringLiteral("Silent"));
}

void tst_DeviceAlerts::statusColumnShowsProgressAndHolds_data()
{
    QTest::addColumn<int>("silentSweeps");
    // The values are bits and add up: 6 is the open-ended mute plus the acknowledgement.
    QTest::addColumn<int>("hold"); // 1 mute until 10:00 local, 2 mute until it answers, 4 acknowledgement
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("held"); // the tool tip's lines after the failure count
    QTest::newRow("answering") << 0 << 0 << "Answering"
                               << "";
    QTest::newRow("silent 1 of 3") << 1 << 0 << "Silent (1 of 3)"
                                   << "";
    QTest::newRow("silent 2 of 3") << 2 << 0 << "Silent (2 of 3)"
                                   << "";
    // With the third silent sweep of 3 the count is full and drops out of the text.
    QTest::newRow("silent 3 of 3") << 3 << 0 << "Silent"
                                   << "";
    QTest::newRow("muted at 2 of 3") << 2 << 1 << "Silent (2 of 3), muted until 2026-03-10 10:00"
                                     << "Muted by ops at 2026-03-10 09:00, until 2026-03-10 10:00";
    QTest::newRow("acknowledged") << 3 << 4 << "Silent, acknowledged by ops"
                                  << "Acknowledged by ops at 2026-03-10 09:00: on site";
    QTest::newRow("both") << 3 << 6 << "Silent, muted until it answers, acknowledged by ops"
                          << "Muted by ops at 2026-03-10 09:00, until it answers\n"
                             "Acknowledged by ops at 2026-03-10 09:00: on site";
}

void tst_DeviceAlerts::statusColumnShowsProgressAndHolds()
{
    QFETCH(int, silentSweeps);
    QFETCH(int, hold);
    QFETCH(QString, status);
    QFETCH(QString, held);
    Fixture f;
    DevicesPage page(f.states, {});
    page.setFailCycles(3);
    const QDateTime at = utc(2026, 3, 10, 8, 0);
    // One answered sweep first: it gives the row without silent sweeps its Answering state, and
    // the count of silent ones starts from there.
    f.sweep({}, at.addSecs(-600));
    // The silent sweeps are a minute apart, oldest first: three of them come 180, 120 and 60
    // seconds before at.
    for (int i = 0; i < silentSweeps; ++i)
        f.sweep({Door}, at.addSecs(-60 * (silentSweeps - i)));
    // Attached after the sweeps, whose changes would otherwise be counted as well.
    QSignalSpy changed(&page.model(), &QAbstractItemModel::dataChanged);
    if (hold & 1)
        QVERIFY(f.states.setMute(Door, monitor::DeviceMute{at.addSecs(3600), at, QStringLiteral("ops"), {}}));
    if (hold & 2)
        QVERIFY(f.states.setMute(Door, monitor::DeviceMute{QDateTime(), at, QStringLiteral("ops"), {}}));
    if (hold & 4)
        QVERIFY(f.states.acknowledge(
            Door, monitor::DeviceAcknowledgement{at, QStringLiteral("ops"), QStringLiteral("on site")}));
    // The views learn of every change of a hold.
    QCOMPARE(changed.isEmpty(), hold == 0);
    QCOMPARE(statusShown(page, Door), status);
    QStringList tip = statusShown(page, Door, Qt::ToolTipRole).split(u'\n', Qt::SkipEmptyParts);
    if (silentSweeps > 0) {
        QVERIFY(!tip.isEmpty());
        // The first line has to start with the number of silent sweeps. It is taken off, so what
        // remains is the part about holds.
        QVERIFY2(tip.takeFirst().startsWith(QString::number(silentSweeps) + u' '),
                 qPrintable(tip.join(u'|')));
    }
    QCOMPARE(tip.join(u'\n'), held);
}

void tst_DeviceAlerts::deviceWindowShowsHoldsAsTheyChange()
{
    Fixture f;
    QDateTime now = utc(2026, 3, 10, 8, 0);
    f.sweep({Door}, now.addSecs(-60));
    f.sweep({Door}, now);
    DevicesPage page(f.states, {});
    // Captured by reference, so the case can move the clock on later; now has to outlive the page.
    page.setClock([&now] { return now; });
    // A fixed name keeps the texts below free of the account running the test.
    page.alertMenu().setUserName(QStringLiteral("ops"));
    app::DeviceWindow window(Door, f.states, {});
    // The window lives on the stack, so closing it must not delete it.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.setFailCycles(3);
    QLabel *state = window.findChild<QLabel *>(QStringLiteral("uxDeviceState"));
    QLabel *hold = window.findChild<QLabel *>(QStringLiteral("uxDeviceHold"));
    QCOMPARE(state, window.stateLabel());
    QCOMPARE(hold, window.holdLabel());
    QVERIFY2(state->text().startsWith(QStringLiteral("Silent (2 of 3) since ")), qPrintable(state->text()));
    // isHidden() tells whether the label itself was hidden. isVisible() would be false in any
    // case, as the window is not shown.
    QVERIFY(hold->isHidden());

    selectRows(page, {0});
    action(page, "uxMuteOneHour")->trigger();
    QVERIFY(!hold->isHidden());
    // Compared without waiting: the window has to follow the change before trigger() returns.
    QCOMPARE(hold->text(), QStringLiteral("Muted by ops at 2026-03-10 09:00, until 2026-03-10 10:00"));
    // The status line leaves the mute to the line below, which tells it in full.
    QVERIFY2(state->text().startsWith(QStringLiteral("Silent (2 of 3) since ")), qPrintable(state->text()));
    QVERIFY(!state->text().contains(QStringLiteral("muted")));

    // Five minutes on, so the acknowledgement reads 09:05 while the mute keeps its 09:00.
    now = now.addSecs(300);
    action(page, "uxAcknowledge")->trigger();
    QPointer<app::AcknowledgeDialog> dialog = page.alertMenu().acknowledgeDialog();
    QVERIFY(dialog);
    QTest::keyClicks(dialog->commentBox(), QStringLiteral("cable cut"));
    dialog->accept();
    QCOMPARE(hold->text(), QStringLiteral("Muted by ops at 2026-03-10 09:00, until 2026-03-10 10:00\n"
                                          "Acknowledged by ops at 2026-03-10 09:05: cable cut"));

    // The answer ends the acknowledgement by itself; the timed mute runs on.
    f.sweep({}, now.addSecs(30));
    QCOMPARE(hold->text(), QStringLiteral("Muted by ops at 2026-03-10 09:00, until 2026-03-10 10:00"));
    QVERIFY2(state->text().startsWith(QStringLiteral("Answering since ")), qPrintable(state->text()));

    // Door is still selected. Its last hold ends here, and with it the line.
    action(page, "uxUnmute")->trigger();
    QVERIFY(hold->isHidden());
}

int main(int argc, char **argv)
{
    // Local time is Berlin's, whatever the machine's: the cases cross its clock changes.
    qputenv("TZ", "Europe/Berlin");
    // Has to follow the change of TZ and come before the first local time, or the C library may go
    // on with the machine's zone.
    tzset();
    QApplication app(argc, argv);
    tst_DeviceAlerts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicealerts.moc"
