/*
 * Checks the device list from the monitored states up to the widgets: table model, sort and filter
 * proxy, the page around them and the window for one device. Nearly every test fills a
 * DeviceStates from a made-up table, feeds it sweeps with chosen round trips and reads back what
 * is shown. The views hold on to that one object, so later sweeps and reloads must reach them
 * without being passed on. Clocks are set by hand wherever a duration or an availability is
 * compared. Tests of focus, scrolling and clicks show the page first, because these need a real
 * layout.
 */
#include "app/devicefilterproxy.h"
#include "app/devicespage.h"
#include "app/devicetablemodel.h"
#include "app/devicewindow.h"
#include "inventory/devicetable.h"
#include "monitor/devicecsv.h"
#include "monitor/devicestates.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using app::DeviceFilterProxy;
using app::DevicesPage;
using app::DeviceTableModel;
using monitor::DeviceKey;
using monitor::DeviceStates;
using Outcome = probe::DeviceSweep::Outcome;

// Each test builds its own states and views, so they can run alone or in any order. A slot ending
// in _data supplies the rows for the slot of the same name.
class tst_DevicesPage : public QObject
{
    Q_OBJECT
private slots:
    void modelShowsStates();
    void summaryCountsSilentDevices();
    void sweepKeepsSortSelectionAndScroll();
    void filters_data();
    void filters();
    void reloadKeepsSelectedDevice();
    void doubleClickOpensDevice();
    void exportWritesFileWithoutBlocking();
    void exportFailureIsReported();
    void deviceWindowShowsHistory();
    void deviceWindowWithoutHistory();
    void sortFollowsEveryChange_data();
    void sortFollowsEveryChange();
    void sortOrders_data();
    void sortOrders();
    void columnsAreNeverCut();
    void tabLeavesTheTable();
    void deviceWindowFollowsSweeps();
};

namespace {

// Holds what CSV and titles can trip over: double quotes, a comma, a CR LF break, letters beyond
// Latin-1 and a trailing blank. The text must come through each of them unchanged.
const QString Hostile = QStringLiteral("Gate \"A\", east\r\nline 2 \u00fc\u6771 ");

inventory::DeviceTable tableOf(const QList<inventory::DeviceEntry> &entries)
{
    inventory::DeviceTable table;
    table.Devices = entries;
    return table;
}

inventory::DeviceTable numbered(int count, int first = 0)
{
    QList<inventory::DeviceEntry> entries;
    for (int i = first; i < first + count; ++i)
        entries.append({QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1),
                        QStringLiteral("Recorder %1").arg(i, 4, 10, QLatin1Char('0')), qint16(i % 7),
                        QDateTime()});
    return tableOf(entries);
}

// One sweep over the table: `rtt(i)` < 0 means device i stays silent.
template <typename Rtt>
void sweep(DeviceStates &states, const inventory::DeviceTable &table, const QDateTime &at, Rtt rtt)
{
    // Outcomes are built in table order, so i means the table's row and not a row as sorted on
    // screen.
    std::vector<Outcome> outcomes;
    for (int i = 0; i < table.Devices.size(); ++i) {
        const inventory::DeviceEntry &e = table.Devices.at(i);
        const int ms = rtt(i);
        // A negative time only marks silence. It is raised to 0 before the cast, which would
        // otherwise turn -1 into 4294967295.
        outcomes.push_back({e.Address, e.Name, e.MachNo, ms >= 0, quint32(std::max(ms, 0)), at, QString()});
    }
    states.applySweep(outcomes, at, at);
}

// Reads rows in the order the given model presents them, so it serves the source model and the
// proxy alike.
QStringList proxyColumn(const QAbstractItemModel &model, int column)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.index(row, column).data().toString());
    return values;
}

// Uses the current date in local time. Sweeps and clocks made with it fall on one day, and so
// within the 24 hours that availability looks back on.
QDateTime todayAt(int hour, int minute = 0)
{
    return QDateTime(QDate::currentDate(), QTime(hour, minute));
}

} // namespace

// Three devices stand for the three states: answering, silent and never swept. Each column is read
// for all that apply, as text, as sort value or as colour.
void tst_DevicesPage::modelShowsStates()
{
    const inventory::DeviceTable table =
        tableOf({{QStringLiteral("127.0.0.2"), Hostile, 3, QDateTime()},
                 {QStringLiteral("127.0.0.3"), QStringLiteral("Silent one"), 4, {}},
                 {QStringLiteral("127.0.0.4"), QStringLiteral("New one"), 5, {}}});
    DeviceStates states;
    states.setTable(table);
    DeviceTableModel model(states);
    // Availability depends on the current time, so the clock is fixed at noon, after both sweeps.
    // It is handed over in UTC while the expected times are local.
    model.setClock([] { return todayAt(12).toUTC(); });
    // Device 0 answers from 09:00 on, device 1 is silent since 09:00; the third was never swept.
    std::vector<Outcome> outcomes{{table.Devices[0].Address, Hostile, 3, true, 12, todayAt(9), {}},
                                  {table.Devices[1].Address, QString(), 4, false, 0, todayAt(9), {}}};
    states.applySweep(outcomes, todayAt(9), todayAt(9));
    // The second sweep repeats both results later, with 7 ms in place of 12. Since must stay at
    // 09:00, as neither status changed, while the round trip must follow the latest answer.
    outcomes[0].stamp = outcomes[1].stamp = todayAt(11, 59);
    outcomes[0].roundTripMs = 7;
    states.applySweep(outcomes, todayAt(11, 59), todayAt(11, 59));

    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 7);
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers.append(model.headerData(c, Qt::Horizontal).toString());
    QCOMPARE(headers,
             (QStringList{QStringLiteral("Status"), QStringLiteral("Name"), QStringLiteral("Address"),
                          QStringLiteral("MachNo"), QStringLiteral("Since"), QStringLiteral("Last RTT"),
                          QStringLiteral("Availability (24 h)")}));

    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model.index(row, column).data(role);
    };
    QCOMPARE(proxyColumn(model, DeviceTableModel::StatusColumn),
             (QStringList{QStringLiteral("Answering"), QStringLiteral("Silent"),
                          QStringLiteral("Not probed yet")}));
    QCOMPARE(cell(0, DeviceTableModel::NameColumn).toString(), Hostile);
    QCOMPARE(cell(1, DeviceTableModel::AddressColumn).toString(), QStringLiteral("127.0.0.3"));
    QCOMPARE(cell(2, DeviceTableModel::MachNoColumn).toInt(), 5);
    // Local time, as the clock on the wall shows it, always with its date; in full in the tip.
    const QString nine = QLocale().toString(todayAt(9), QLocale::ShortFormat);
    const QString fullNine = QLocale().toString(todayAt(9), QLocale::LongFormat);
    QCOMPARE(cell(0, DeviceTableModel::SinceColumn, Qt::ToolTipRole).toString(),
             QStringLiteral("Answering since ") + fullNine);
    QCOMPARE(cell(1, DeviceTableModel::SinceColumn, Qt::ToolTipRole).toString(),
             QStringLiteral("Silent since ") + fullNine);
    QCOMPARE(cell(2, DeviceTableModel::SinceColumn, Qt::ToolTipRole).toString(),
             QStringLiteral("Not probed yet"));
    QCOMPARE(cell(0, DeviceTableModel::SinceColumn).toString(), nine);
    QCOMPARE(cell(1, DeviceTableModel::SinceColumn).toString(), nine);
    // A device that was never swept has no start time, so the cell is empty; the tip explains why.
    QCOMPARE(cell(2, DeviceTableModel::SinceColumn).toString(), QString());
    QCOMPARE(cell(0, DeviceTableModel::RttColumn).toString(), QStringLiteral("7 ms"));
    QCOMPARE(cell(1, DeviceTableModel::RttColumn).toString(), QString());
    // Both sweeps were answered, so 100.0; the silent device answered neither and shows 0.0. An
    // unswept one stays blank, which keeps "unknown" apart from "never answers".
    QCOMPARE(cell(0, DeviceTableModel::AvailabilityColumn).toString(),
             QLocale().toString(100.0, 'f', 1) + QStringLiteral(" %"));
    QCOMPARE(cell(1, DeviceTableModel::AvailabilityColumn).toString(),
             QLocale().toString(0.0, 'f', 1) + QStringLiteral(" %"));
    QCOMPARE(cell(2, DeviceTableModel::AvailabilityColumn).toString(), QString());

    // Raw values for sorting.
    QCOMPARE(cell(0, DeviceTableModel::SinceColumn, DeviceTableModel::SortRole).toLongLong(),
             todayAt(9).toMSecsSinceEpoch());
    QCOMPARE(cell(0, DeviceTableModel::RttColumn, DeviceTableModel::SortRole).toLongLong(), 7);
    // No answer sorts as -1, below a real round trip of 0 ms.
    QCOMPARE(cell(1, DeviceTableModel::RttColumn, DeviceTableModel::SortRole).toLongLong(), -1);
    QCOMPARE(cell(0, DeviceTableModel::AvailabilityColumn, DeviceTableModel::SortRole).toDouble(), 100.0);

    // Colour: green, red, grey, as text colour and as a dot.
    const QColor answering = cell(0, 0, Qt::ForegroundRole).value<QColor>();
    const QColor silent = cell(1, 0, Qt::ForegroundRole).value<QColor>();
    const QColor unknown = cell(2, 0, Qt::ForegroundRole).value<QColor>();
    // Compares the channels instead of fixed values, so the shades may change as long as green,
    // red and grey can be told apart.
    QVERIFY(answering.green() > answering.red());
    QVERIFY(silent.red() > silent.green());
    QCOMPARE(unknown.red(), unknown.green());
    for (int row = 0; row < 3; ++row) {
        const QImage dot = cell(row, 0, Qt::DecorationRole).value<QIcon>().pixmap(12, 12).toImage();
        // The pixel in the middle of the dot must have the text's colour, so that the two can't
        // drift apart.
        QCOMPARE(dot.pixelColor(6, 6), cell(row, 0, Qt::ForegroundRole).value<QColor>());
    }
}

// The label is read right after each change without letting events run, so the page has to update
// it within the call that changes the states.
void tst_DevicesPage::summaryCountsSilentDevices()
{
    const inventory::DeviceTable table = numbered(5);
    DeviceStates states;
    states.setTable(table);
    DevicesPage page(states, {});
    auto *summary = page.findChild<QLabel *>(QStringLiteral("uxDeviceSummary"));
    QVERIFY(summary);
    // Before the first sweep nothing is known to be silent.
    QCOMPARE(summary->text(), QStringLiteral("5 devices, not probed yet"));
    states.setTable(numbered(1));
    QCOMPARE(summary->text(), QStringLiteral("1 device, not probed yet"));
    states.setTable(table);
    // The odd indexes 1 and 3 stay silent, hence 2 of 5.
    sweep(states, table, todayAt(10), [](int i) { return i % 2 ? -1 : 3; });
    QCOMPARE(summary->text(), QStringLiteral("2 of 5 devices silent"));
    // The shorter table keeps devices 0 to 2 together with what is known about them. Of the silent
    // ones just device 1 is left, so no new sweep is needed to get 1 of 3.
    states.setTable(numbered(3));
    QCOMPARE(summary->text(), QStringLiteral("1 of 3 devices silent"));
}

// A sweep changes nearly every sort key while the user may be reading the list. The test sets
// sort, selection and scroll position, sweeps again and expects all three to hold.
void tst_DevicesPage::sweepKeepsSortSelectionAndScroll()
{
    const inventory::DeviceTable table = numbered(400);
    DeviceStates states;
    states.setTable(table);
    DevicesPage page(states, {});
    // Small enough that 400 rows can't fit, so there is something to scroll.
    page.resize(510, 290);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Multiplying and taking the remainder scatters the times over 0 to 100, so the order by round
    // trip is far from the table's order: devices 0 to 3 get 0, 37, 74 and 10 ms.
    sweep(states, table, todayAt(10), [](int i) { return (i * 37) % 101; });

    QTableView *view = page.findChild<QTableView *>(QStringLiteral("uxDeviceTable"));
    QVERIFY(view);
    QCOMPARE(view->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    view->horizontalHeader()->setSortIndicator(DeviceTableModel::RttColumn, Qt::DescendingOrder);
    const QAbstractItemModel *shown = view->model();
    view->selectRow(150);
    // Taken as a key after sorting, since the row number won't mean the same device once the next
    // sweep has reordered the list.
    const DeviceKey selected = *page.selectedDevice();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    const int scroll = view->verticalScrollBar()->value();
    QVERIFY(scroll > 0);

    // The spies start after the first sweep, so they count the signals of the second one alone.
    QSignalSpy changed(&page.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&page.model(), &QAbstractItemModel::modelReset);
    // Every fifth device falls silent and the others get new times, which moves rows in both
    // directions.
    sweep(states, table, todayAt(10, 1), [](int i) { return i % 5 == 0 ? -1 : (i * 53) % 97; });
    // One signal for the whole table, never one per row.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].toModelIndex(), page.model().index(0, 0));
    // The one signal must span the first to the last cell, 400 rows by all columns. A smaller
    // range would leave some cells showing old values.
    QCOMPARE(changed[0][1].toModelIndex(), page.model().index(399, DeviceTableModel::ColumnCount - 1));
    QCOMPARE(reset.size(), 0);
    // Lets work that was queued during the sweep finish before the view is examined.
    QCoreApplication::processEvents();

    // Still sorted by round trip, highest first, after the values changed.
    QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), int(DeviceTableModel::RttColumn));
    // Starts at the highest possible value so that the first row passes. From there on no row may
    // exceed the one above it, and the silent devices with -1 end up at the bottom.
    qint64 previous = std::numeric_limits<qint64>::max();
    for (int row = 0; row < shown->rowCount(); ++row) {
        const qint64 rtt =
            shown->index(row, DeviceTableModel::RttColumn).data(DeviceTableModel::SortRole).toLongLong();
        QVERIFY2(rtt <= previous, qPrintable(QStringLiteral("row %1").arg(row)));
        previous = rtt;
    }
    // The same device is selected, wherever it moved.
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    // A row in the view is a proxy row. It has to be mapped back before it can be looked up in the
    // source model.
    const QModelIndex source = page.proxy().mapToSource(rows[0]);
    QCOMPARE(page.model().state(source.row()).key, selected);
    QCOMPARE(*page.selectedDevice(), selected);
    QCOMPARE(view->verticalScrollBar()->value(), scroll);
}

// filters() makes the devices with odd indexes silent, "hall west" and "Office", and the expected
// names rest on that.
void tst_DevicesPage::filters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("silentOnly");
    QTest::addColumn<QStringList>("names");
    const QStringList all{QStringLiteral("Hall East"), QStringLiteral("hall west"), QStringLiteral("Gate"),
                          QStringLiteral("Office")};
    QTest::newRow("none") << QString() << false << all;
    QTest::newRow("name, any case") << QStringLiteral("HALL") << false << all.mid(0, 2);
    QTest::newRow("address part") << QStringLiteral(".0.9") << false << QStringList{QStringLiteral("Office")};
    QTest::newRow("silent only") << QString() << true << QStringList{all[1], all[3]};
    // Text and check box must both agree. "Hall East" matches the text but answers, so one name is
    // left.
    QTest::newRow("both") << QStringLiteral("hall") << true << QStringList{all[1]};
    QTest::newRow("nothing") << QStringLiteral("zzz") << false << QStringList{};
}

void tst_DevicesPage::filters()
{
    QFETCH(QString, text);
    QFETCH(bool, silentOnly);
    QFETCH(QStringList, names);
    const inventory::DeviceTable table =
        tableOf({{QStringLiteral("127.0.0.1"), QStringLiteral("Hall East"), 1, {}},
                 {QStringLiteral("127.0.0.2"), QStringLiteral("hall west"), 1, {}},
                 {QStringLiteral("127.0.0.3"), QStringLiteral("Gate"), 1, {}},
                 {QStringLiteral("127.0.0.9"), QStringLiteral("Office"), 1, {}}});
    DeviceStates states;
    states.setTable(table);
    sweep(states, table, todayAt(8), [](int i) { return i % 2 ? -1 : 1; });
    // Built after the sweep, so the page has to pick up the states as it finds them and can't wait
    // for a signal.
    DevicesPage page(states, {});
    page.findChild<QLineEdit *>(QStringLiteral("uxDeviceFilter"))->setText(text);
    page.findChild<QCheckBox *>(QStringLiteral("uxSilentOnly"))->setChecked(silentOnly);
    const QAbstractItemModel *shown = page.table()->model();
    // Compares the list as a whole, so a wrong order fails as well as a wrong choice.
    QCOMPARE(proxyColumn(*shown, DeviceTableModel::NameColumn), names);
    // The filter holds across a sweep that turns the gate silent.
    sweep(states, table, todayAt(9), [](int i) { return i == 0 ? 1 : -1; });
    if (silentOnly && text.isEmpty())
        QCOMPARE(
            proxyColumn(*shown, DeviceTableModel::NameColumn),
            (QStringList{QStringLiteral("hall west"), QStringLiteral("Gate"), QStringLiteral("Office")}));
    else
        QCOMPARE(proxyColumn(*shown, DeviceTableModel::NameColumn).size(), silentOnly ? 1 : names.size());
}

// A reload may shift, add and drop rows, so the selection has to follow the device's key and not
// its row.
void tst_DevicesPage::reloadKeepsSelectedDevice()
{
    const inventory::DeviceTable table = numbered(300);
    DeviceStates states;
    states.setTable(table);
    DevicesPage page(states, {});
    page.resize(510, 290);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTableView *view = page.table();
    view->sortByColumn(DeviceTableModel::NameColumn, Qt::DescendingOrder);
    // With names going down, row 120 of 300 is device 299 - 120 = 179.
    view->selectRow(120);
    const DeviceKey selected = *page.selectedDevice();
    view->verticalScrollBar()->setValue(80);
    QCoreApplication::processEvents();

    // A reload that adds devices in front and drops others keeps the selected one selected.
    inventory::DeviceTable reloaded = numbered(40, 1000);
    // 40 new devices and 300 - 10 old ones make 330. The new names sort first going down, so the
    // selected device moves from row 120 to row 160.
    reloaded.Devices.append(table.Devices.mid(10));
    states.setTable(reloaded);
    QCoreApplication::processEvents();
    QCOMPARE(view->model()->rowCount(), 330);
    QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), int(DeviceTableModel::NameColumn));
    QCOMPARE(view->model()->index(0, DeviceTableModel::NameColumn).data().toString(),
             QStringLiteral("Recorder 1039"));
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(page.model().state(page.proxy().mapToSource(rows[0]).row()).key, selected);
    QCOMPARE(page.selectedDevice(), std::optional<DeviceKey>(selected));
    // The bar stays where the user left it, even though rows were added above.
    QCOMPARE(view->verticalScrollBar()->value(), 80);

    // Once the device is gone, nothing is selected.
    states.setTable(numbered(5));
    QCoreApplication::processEvents();
    QVERIFY(view->selectionModel()->selectedRows().isEmpty());
    // The page's own answer must agree with the view: an empty optional, and not a key that the
    // table no longer holds.
    QVERIFY(!page.selectedDevice());
}

// Sorting first makes view rows and table rows differ, so opening the wrong device would show.
void tst_DevicesPage::doubleClickOpensDevice()
{
    const inventory::DeviceTable table = numbered(20);
    DeviceStates states;
    states.setTable(table);
    QList<DeviceKey> opened;
    DevicesPage page(states, [&](const DeviceKey &key) { opened.append(key); });
    page.resize(510, 290);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTableView *view = page.table();
    view->sortByColumn(DeviceTableModel::NameColumn, Qt::DescendingOrder);
    // The click needs a real position, so the cell's rectangle is asked for after the page is
    // shown and sorted.
    const QRect cell = view->visualRect(view->model()->index(2, DeviceTableModel::NameColumn));
    // A double click is a press, then the double-click event on the same cell.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(opened.size(), 1);
    // Going down by name, row 2 of 20 is device 19 - 2 = 17. Passing on the view's row unmapped
    // would open device 2.
    QCOMPARE(opened[0], (DeviceKey{table.Devices[17].Address, table.Devices[17].MachNo}));
}

void tst_DevicesPage::exportWritesFileWithoutBlocking()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const inventory::DeviceTable table = tableOf({{QStringLiteral("127.0.0.5"), Hostile, 2, {}}});
    DeviceStates states;
    states.setTable(table);
    DevicesPage page(states, {});
    const QDateTime now = todayAt(12);
    // The file is compared with a second call of devicesCsv(), so page and test must use the same
    // time.
    page.setClock([now] { return now; });
    page.show();
    QSignalSpy errors(&page, &DevicesPage::errorRaised);
    // The click returns with the dialog open: no nested event loop.
    page.findChild<QPushButton *>(QStringLiteral("uxExportDevices"))->click();
    QFileDialog *dialog = page.exportDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    // Keeps the dialog from opening a question of its own, which would hold up accept().
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->selectFile(path);
    // accept() is protected in QFileDialog but public in QDialog. The call through the base is
    // virtual and still runs the file dialog's version.
    static_cast<QDialog *>(dialog)->accept();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    // The file is read straight after accept(), so it must be fully written and closed by then.
    QCOMPARE(csv, monitor::devicesCsv(states.devices(), now));
    // Inside a quoted field each double quote is doubled, while the comma, the line break and the
    // trailing blank stay as they are. The text is in UTF-8.
    const QByteArray quoted = QByteArray("\"Gate \"\"A\"\", east\r\nline 2 ") +
                              QStringLiteral("\u00fc\u6771 ").toUtf8() + QByteArray("\"");
    QVERIFY(csv.contains(quoted));
    QCOMPARE(errors.size(), 0);
}

// A failed export must report itself twice over: a false return for the caller and one
// errorRaised() signal with a number other than 0 and a message.
void tst_DevicesPage::exportFailureIsReported()
{
    const inventory::DeviceTable table = numbered(3);
    DeviceStates states;
    states.setTable(table);
    DevicesPage page(states, {});
    QSignalSpy errors(&page, &DevicesPage::errorRaised);
    // No one, not even root, creates files in /proc (a folder that Windows does not have).
    QVERIFY(!page.exportTo(QStringLiteral("/proc/devices-export.csv")));
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0][0].toInt() != 0);
    // The message names the path in the platform's own spelling, so the expected text is converted
    // the same way.
    QVERIFY2(errors[0][1].toString().contains(
                 QDir::toNativeSeparators(QStringLiteral("/proc/devices-export.csv"))),
             qPrintable(errors[0][1].toString()));
}

// Feeds the window a made-up history and compares table, chart series and legend with it. The
// source keeps a record of the ranges asked for, which shows what the range selector requests.
void tst_DevicesPage::deviceWindowShowsHistory()
{
    const inventory::DeviceTable table = tableOf({{QStringLiteral("127.0.0.7"), Hostile, 9, {}}});
    DeviceStates states;
    states.setTable(table);
    const DeviceKey key{QStringLiteral("127.0.0.7"), 9};
    // A fixed moment in UTC keeps the hour points clear of clock changes and of the day the test
    // runs.
    const QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(12, 0), QTimeZone::utc());
    QList<std::pair<QDateTime, QDateTime>> asked;
    agent::DeviceHistorySource source;
    source.hours = [&](const DeviceKey &k, const QDateTime &from, const QDateTime &to) {
        asked.append({from, to});
        QList<agent::HourPoint> hours;
        // A query for another device finds nothing, so a wrong key would show up as empty charts.
        if (!(k == key))
            return hours;
        // 24 full hours, from 24 hours ago up to the last one. Hour 5 has no answers and the
        // others lose one per step; minimum, average and maximum start at 1, 2 and 3 ms and rise
        // with h.
        for (int h = 0; h < 24; ++h)
            hours.append({now.addSecs(-3600 * (24 - h)), 60, h == 5 ? 0 : 60 - h, 1 + h, 2 + h, 3 + h});
        hours.append({now, 0, 0, 0, 0, 0}); // nothing sent yet this hour
        return hours;
    };
    // The first outage lasts 300 s. The second runs from 72 to 29 hours ago, so 43 hours or 1 d 19
    // h, and ends before the day shown. The third began 95 s ago and has no end, which marks it as
    // ongoing.
    const QList<agent::OutagePoint> outages{{now.addSecs(-7200 - 300), now.addSecs(-7200)},
                                            {now.addSecs(-3 * 86400), now.addSecs(-86400 - 3600 * 5)},
                                            {now.addSecs(-95), QDateTime()}};
    // Gives the same three outages for whatever range is asked, so leaving one out of the chart is
    // the window's job.
    source.outages = [&](const DeviceKey &, const QDateTime &, const QDateTime &) { return outages; };

    // The window deletes itself on close, and the guarded pointer then turns null, which the last
    // check waits for.
    QPointer<app::DeviceWindow> window = new app::DeviceWindow(key, states, source);
    window->setClock([now] { return now; });
    QCOMPARE(window->windowTitle(), Hostile + QStringLiteral(" (127.0.0.7)"));
    QVERIFY(window->isWindow());
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    // isHidden() asks whether the label itself was hidden. isVisible() would be false here for any
    // child, as the window isn't shown yet.
    QVERIFY(window->historyNote()->isHidden());

    QTableWidget *table2 = window->outageTable();
    QCOMPARE(table2->rowCount(), 3);
    const QLocale locale;
    const auto local = [&](const QDateTime &at) {
        return locale.toString(at.toLocalTime(), QLocale::ShortFormat);
    };
    // Durations are cut and not rounded: 95 s count as 1 min. The ongoing one is measured up to
    // the window's clock.
    const QStringList expected{local(outages[0].start), local(outages[0].end),     QStringLiteral("5 min"),
                               local(outages[1].start), local(outages[1].end),     QStringLiteral("1 d 19 h"),
                               local(outages[2].start), QStringLiteral("ongoing"), QStringLiteral("1 min")};
    QStringList shownCells;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            shownCells.append(table2->item(row, column)->text());
    QCOMPARE(shownCells, expected);

    // Charts: the hour with no answer breaks the round trip lines; outages in the range are shaded
    // (the one that ended before the range is not).
    const app::ChartSeries &drawn = window->chartSeries();
    QCOMPARE(drawn.availability.size(), 1);
    // Each hour gives two points, so 24 hours make 48. The current hour, with nothing sent, adds
    // none.
    QCOMPARE(drawn.availability[0].size(), 48);
    // Point 10 is the first of hour 5, as 5 * 2 = 10. No answers means 0 availability there, so
    // this line isn't broken.
    QCOMPARE(drawn.availability[0][10].y(), 0.0);
    // Hour 5 has no round trip to draw and splits the line in two. The first run covers hours 0 to
    // 4, which is 5 * 2 = 10 points, and starts at the 3 ms of hour 0.
    QCOMPARE(drawn.rttMax.size(), 2);
    QCOMPARE(drawn.rttMax[0].size(), 10);
    QCOMPARE(drawn.rttMax[0][0].y(), 3.0);
    QCOMPARE(drawn.outages.size(), 2);
    QVERIFY(window->noDataNote()->isHidden());
    QList<QChartView *> views = window->findChildren<QChartView *>();
    QCOMPARE(views.size(), 2);
    // The order in which the views are found is not relied on: the round trip chart is the one
    // with more series.
    if (views[0]->chart()->series().size() < views[1]->chart()->series().size())
        std::swap(views[0], views[1]);
    // Two outage areas, then each line as one series per run.
    QCOMPARE(views[0]->chart()->series().size(), 2 + 3 * 2);
    QCOMPARE(views[1]->chart()->series().size(), 2 + 1);

    // The range selector asks for 7 days.
    asked.clear();
    window->setRange(app::DeviceWindow::Week);
    // The list was emptied just before, so one entry means that changing the range asks for the
    // hours exactly once.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].first, now.addDays(-7));
    QCOMPARE(asked[0].second, now);

    window->setRange(app::DeviceWindow::Day);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // One legend entry per line, not per run.
    QStringList legend;
    // Eight series would give at least as many markers. Repeated ones must be hidden, so the
    // visible labels are compared.
    for (QLegendMarker *marker : views[0]->chart()->legend()->markers())
        if (marker->isVisible())
            legend << marker->label();
    QCOMPARE(legend, (QStringList{QStringLiteral("Outage"), QStringLiteral("Minimum"),
                                  QStringLiteral("Average"), QStringLiteral("Maximum")}));
    window->close();
    // Deletion on close is carried out by the event loop, so the check has to repeat until the
    // pointer is null.
    QTRY_VERIFY(window.isNull());
}

// A source without functions stands for history that is switched off. The window has to say so and
// do without calling them.
void tst_DevicesPage::deviceWindowWithoutHistory()
{
    const inventory::DeviceTable table = numbered(1);
    DeviceStates states;
    states.setTable(table);
    sweep(states, table, todayAt(9), [](int) { return -1; });
    const DeviceKey key{table.Devices[0].Address, table.Devices[0].MachNo};
    app::DeviceWindow window(key, states, agent::DeviceHistorySource{});
    // The window lives on the stack, so Qt must not delete it when it closes.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(window.historyNote()->text(), QStringLiteral("No history kept (HistoryDays is 0)"));
    QVERIFY(!window.historyNote()->isHidden());
    QCOMPARE(window.outageTable()->rowCount(), 0);
    // The current state still shows.
    QVERIFY2(window.stateLabel()->text().startsWith(QStringLiteral("Silent since ")),
             qPrintable(window.stateLabel()->text()));
}

// These are the columns whose values change with a sweep. Name, address and machine number stay as
// the table gives them.
void tst_DevicesPage::sortFollowsEveryChange_data()
{
    QTest::addColumn<int>("column");
    QTest::newRow("status") << int(DeviceTableModel::StatusColumn);
    QTest::newRow("since") << int(DeviceTableModel::SinceColumn);
    QTest::newRow("round trip") << int(DeviceTableModel::RttColumn);
    QTest::newRow("availability") << int(DeviceTableModel::AvailabilityColumn);
}

void tst_DevicesPage::sortFollowsEveryChange()
{
    // The sort keys are worked out when asked for and kept until the states change: after every
    // sweep and reload the order must be that of the states as they are now.
    QFETCH(int, column);
    const inventory::DeviceTable table = numbered(300);
    DeviceStates states;
    states.setTable(table);
    DeviceTableModel model(states);
    // Later than the last sweep at 10:00, so each of them counts for the availability.
    model.setClock([] { return todayAt(11).toUTC(); });
    DeviceFilterProxy proxy(model);
    // The sort is asked for once. After that the proxy has to notice each change by itself, as no
    // step below sorts again.
    proxy.sort(column, Qt::AscendingOrder);

    // Works out the expected sort value from the state itself and not from the model's SortRole,
    // so a stale value kept by the model can't confirm itself. A missing value counts as -1, and
    // milliseconds since 1970 still fit a double exactly.
    auto key = [&](int sourceRow) -> double {
        const monitor::DeviceState &state = model.state(sourceRow);
        switch (column) {
        case DeviceTableModel::StatusColumn:
            // Going up, silent devices come first, then those not probed yet, then the answering
            // ones.
            return state.status == monitor::DeviceStatus::Silent    ? 0
                   : state.status == monitor::DeviceStatus::Unknown ? 1
                                                                    : 2;
        case DeviceTableModel::SinceColumn:
            return state.since.isValid() ? double(state.since.toMSecsSinceEpoch()) : -1;
        case DeviceTableModel::RttColumn:
            return state.lastRoundTripMs ? double(*state.lastRoundTripMs) : -1;
        default:
            // Takes the model's clock, so both sides look back over the same 24 hours.
            return state.availability24h(model.now()).value_or(-1.0);
        }
    };
    // Compares neighbours all the way down. Each pair must be strictly in order, by value or,
    // where values are equal, by address, so no two devices may tie.
    auto verifyOrder = [&](const char *step) {
        QVERIFY2(proxy.rowCount() == int(states.devices().size()), step);
        // -1 means that there is no row above yet, so the first row is not compared.
        int previous = -1;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            const int source = proxy.mapToSource(proxy.index(row, 0)).row();
            if (previous >= 0) {
                // Equal values go by address (numbered() gives one machine number per address).
                const auto address = [&](int row) {
                    return QHostAddress(model.state(row).key.address).toIPv4Address();
                };
                const bool ordered = key(previous) < key(source) ||
                                     (key(previous) == key(source) && address(previous) < address(source));
                QVERIFY2(ordered,
                         qPrintable(QStringLiteral("%1: proxy row %2").arg(QLatin1String(step)).arg(row)));
            }
            previous = source;
        }
    };

    sweep(states, table, todayAt(8), [](int i) { return i % 3 == 0 ? -1 : (i * 37) % 101; });
    verifyOrder("first sweep");
    // Some devices go silent, some answer again: their Since times move, the others' stay.
    sweep(states, table, todayAt(9), [](int i) { return i % 4 == 0 ? -1 : (i * 53) % 97; });
    verifyOrder("second sweep");
    // The same devices in reverse order: every row now holds another device.
    QList<inventory::DeviceEntry> reversed = table.Devices;
    // Row 0 now holds device 299. A sort value kept by row number would belong to another device.
    std::reverse(reversed.begin(), reversed.end());
    const inventory::DeviceTable reloaded = tableOf(reversed);
    // There is no sweep before the next check, so the states must have moved to the new rows by
    // their keys.
    states.setTable(reloaded);
    verifyOrder("reloaded");
    sweep(states, reloaded, todayAt(10), [](int i) { return i % 5 == 0 ? -1 : (i * 29) % 89; });
    verifyOrder("sweep after the reload");
}

// Each row has an expected order that a plain text comparison or a missing tie rule would get
// wrong. Times split by commas stand for sweeps an hour apart, starting at 08:00.
void tst_DevicesPage::sortOrders_data()
{
    // Devices as "name|address|machNo|rtt per sweep" (- for no answer); the order expected going up,
    // as address/machNo.
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("ascending");
    // Case is ignored and digits count as a number, so 1, 2, 10, 100. The accented letter sorts as
    // an A, ahead of the D's.
    QTest::newRow("names as people read them")
        << int(DeviceTableModel::NameColumn)
        << QStringList{u"Device 10|127.0.0.1|1|1"_s, u"Device 2|127.0.0.2|1|1"_s, u"device 1|127.0.0.3|1|1"_s,
                       u"Device 100|127.0.0.4|1|1"_s, u"\u00c1lpha|127.0.0.5|1|1"_s}
        << QStringList{u"127.0.0.5/1"_s, u"127.0.0.3/1"_s, u"127.0.0.2/1"_s, u"127.0.0.1/1"_s,
                       u"127.0.0.4/1"_s};
    QTest::newRow("addresses by value, names after them")
        << int(DeviceTableModel::AddressColumn)
        << QStringList{u"A|127.0.1.10|1|1"_s,  u"B|127.0.1.2|1|1"_s, u"C|recorder.local|1|1"_s,
                       u"D|127.0.0.255|1|1"_s, u"E|127.0.1.1|1|1"_s, u"F|127.0.1.1|0|1"_s}
        << QStringList{u"127.0.0.255/1"_s, u"127.0.1.1/0"_s,  u"127.0.1.1/1"_s,
                       u"127.0.1.2/1"_s,   u"127.0.1.10/1"_s, u"recorder.local/1"_s};
    QTest::newRow("machine numbers as numbers")
        << int(DeviceTableModel::MachNoColumn)
        << QStringList{u"A|127.0.0.1|10|1"_s, u"B|127.0.0.2|9|1"_s, u"C|127.0.0.3|100|1"_s,
                       u"D|127.0.0.4|-1|1"_s}
        << QStringList{u"127.0.0.4/-1"_s, u"127.0.0.2/9"_s, u"127.0.0.1/10"_s, u"127.0.0.3/100"_s};
    QTest::newRow("equal names go by address, then machine number")
        << int(DeviceTableModel::NameColumn)
        << QStringList{u"Same|127.0.0.10|2|1"_s, u"Same|127.0.0.9|1|1"_s, u"Same|127.0.0.10|1|1"_s}
        << QStringList{u"127.0.0.9/1"_s, u"127.0.0.10/1"_s, u"127.0.0.10/2"_s};
    // As text, 100 would come before 20 and 9. The device without an answer has -1 and leads.
    QTest::newRow("round trips as numbers, none first")
        << int(DeviceTableModel::RttColumn)
        << QStringList{u"A|127.0.0.1|1|100"_s, u"B|127.0.0.2|1|9"_s, u"C|127.0.0.3|1|20"_s,
                       u"D|127.0.0.4|1|-"_s}
        << QStringList{u"127.0.0.4/1"_s, u"127.0.0.2/1"_s, u"127.0.0.3/1"_s, u"127.0.0.1/1"_s};
    // Both sweeps answered, one of them, and none: the order going up is the reverse of the
    // table's.
    QTest::newRow("availability as numbers")
        << int(DeviceTableModel::AvailabilityColumn)
        << QStringList{u"A|127.0.0.1|1|5,5"_s, u"B|127.0.0.2|1|5,-"_s, u"C|127.0.0.3|1|-,-"_s}
        << QStringList{u"127.0.0.3/1"_s, u"127.0.0.2/1"_s, u"127.0.0.1/1"_s};
    // A and D answer since 08:00 and are parted by address, 9 before 10. C fell silent at 09:00,
    // and B answers from 10:00 on.
    QTest::newRow("since as times, equal times by address")
        << int(DeviceTableModel::SinceColumn)
        << QStringList{u"A|127.0.0.10|1|5,5,5"_s, u"B|127.0.0.2|1|-,-,5"_s, u"C|127.0.0.3|1|5,-,-"_s,
                       u"D|127.0.0.9|1|5,5,5"_s}
        << QStringList{u"127.0.0.9/1"_s, u"127.0.0.10/1"_s, u"127.0.0.3/1"_s, u"127.0.0.2/1"_s};
    // B and D are silent and come first, then the answering C and A; inside each pair the lower
    // address leads.
    QTest::newRow("status, equal ones by address")
        << int(DeviceTableModel::StatusColumn)
        << QStringList{u"A|127.0.0.10|1|5"_s, u"B|127.0.0.2|1|-"_s, u"C|127.0.0.3|1|5"_s,
                       u"D|127.0.0.9|1|-"_s}
        << QStringList{u"127.0.0.2/1"_s, u"127.0.0.9/1"_s, u"127.0.0.3/1"_s, u"127.0.0.10/1"_s};
}

void tst_DevicesPage::sortOrders()
{
    QFETCH(int, column);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, ascending);
    QList<inventory::DeviceEntry> entries;
    QList<QStringList> rtts;
    for (const QString &device : devices) {
        const QStringList f = device.split(QLatin1Char('|'));
        // The text has the name first, while the entry takes the address first, so f[1] stands
        // before f[0].
        entries.append({f[1], f[0], qint16(f[2].toInt()), {}});
        rtts.append(f[3].split(QLatin1Char(',')));
    }
    const inventory::DeviceTable table = tableOf(entries);
    DeviceStates states;
    states.setTable(table);
    // The first device sets the number of sweeps, so every device of a row needs equally many
    // times.
    for (int round = 0; round < rtts[0].size(); ++round)
        sweep(states, table, todayAt(8 + round), [&](int i) {
            const QString rtt = rtts[i][round];
            return rtt == QStringLiteral("-") ? -1 : rtt.toInt();
        });
    DeviceTableModel model(states);
    model.setClock([] { return todayAt(12).toUTC(); });
    DeviceFilterProxy proxy(model);
    // Names sort by the rules of a locale. A fixed one keeps the result the same on machines set
    // to another language.
    proxy.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto order = [&] {
        QStringList keys;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            const monitor::DeviceState &state = model.state(proxy.mapToSource(proxy.index(row, 0)).row());
            keys << QStringLiteral("%1/%2").arg(state.key.address).arg(state.key.machNo);
        }
        return keys;
    };
    proxy.sort(column, Qt::AscendingOrder);
    QCOMPARE(order(), ascending);
    // The order is total: going down is going up reversed.
    proxy.sort(column, Qt::DescendingOrder);
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(order(), descending);
}

// Widths are measured in the fonts in use, so the test follows the platform's look instead of
// fixed numbers.
void tst_DevicesPage::columnsAreNeverCut()
{
    const inventory::DeviceTable table = numbered(12);
    DeviceStates states;
    states.setTable(table);
    DevicesPage page(states, {});
    QTableView *view = page.table();
    QHeaderView *header = view->horizontalHeader();
    const QFontMetrics headerFont(header->font());
    const QFontMetrics cellFont(view->font());
    // Room for the sort arrow is asked of every column, because any of them may become the sorted
    // one.
    const int arrow = view->style()->pixelMetric(QStyle::PM_HeaderMarkSize);
    for (int column = 0; column < DeviceTableModel::ColumnCount; ++column) {
        const QString title = page.model().headerData(column, Qt::Horizontal).toString();
        QVERIFY2(header->sectionSize(column) >= headerFont.horizontalAdvance(title) + arrow,
                 qPrintable(title));
    }
    // The longest status, with its dot, fits its column.
    QVERIFY(header->sectionSize(DeviceTableModel::StatusColumn) >=
            cellFont.horizontalAdvance(QStringLiteral("Not probed yet")) + 16);
    // As wide as the table needs, no column scrolls out of sight, and that fits a 1280 pixel screen.
    QVERIFY2(page.tableWidth() <= 1200, qPrintable(QString::number(page.tableWidth())));
    page.resize(page.tableWidth() + 8, 400);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // A maximum of 0 means that the view has nothing to scroll sideways.
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
}

// Covers the keyboard: opening with Enter, leaving the table with Tab, coming back, and jumping to
// the filter.
void tst_DevicesPage::tabLeavesTheTable()
{
    const inventory::DeviceTable table = numbered(30);
    DeviceStates states;
    states.setTable(table);
    QList<DeviceKey> opened;
    DevicesPage page(states, [&](const DeviceKey &key) { opened.append(key); });
    page.show();
    page.activateWindow();
    // Key presses go by focus, and a widget has it only in the active window.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QTableView *view = page.table();
    view->setFocus();
    view->setCurrentIndex(view->model()->index(3, 0));
    QTRY_VERIFY(view->hasFocus());
    // Enter opens the current device, as a double click does.
    QTest::keyClick(view, Qt::Key_Return);
    // With the list as first shown, row 3 is device 3, so the key can be taken straight from the
    // table.
    QCOMPARE(opened, QList<DeviceKey>{(DeviceKey{table.Devices[3].Address, table.Devices[3].MachNo})});
    // Tab goes on to the next control instead of the next cell; Shift+Tab comes back.
    QTest::keyClick(view, Qt::Key_Tab);
    QVERIFY(!view->hasFocus());
    // Tab moved the focus and not the current cell, so the user finds the same row on the way
    // back.
    QCOMPARE(view->currentIndex().row(), 3);
    // Sent to whichever control now has the focus, since the table no longer does.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(view->hasFocus());
    // Ctrl+F goes to the filter.
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), page.findChild<QLineEdit *>(QStringLiteral("uxDeviceFilter")));
}

// An open window has to follow the sweeps by itself: ask the history again, lengthen an ongoing
// outage and drop the "no data" note.
void tst_DevicesPage::deviceWindowFollowsSweeps()
{
    const inventory::DeviceTable table = numbered(2);
    DeviceStates states;
    states.setTable(table);
    const DeviceKey key{table.Devices[0].Address, table.Devices[0].MachNo};
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(12, 0), QTimeZone::utc());
    // A copy, because now moves on below while the start of the outage must stay.
    const QDateTime silentFrom = now;
    int asked = 0;
    bool silent = false;
    agent::DeviceHistorySource source;
    source.hours = [&](const DeviceKey &, const QDateTime &, const QDateTime &) {
        ++asked;
        return QList<agent::HourPoint>();
    };
    // The flag is read at each query, so the history changes without a new source.
    source.outages = [&](const DeviceKey &, const QDateTime &, const QDateTime &) {
        return silent ? QList<agent::OutagePoint>{{silentFrom, QDateTime()}} : QList<agent::OutagePoint>();
    };
    app::DeviceWindow window(key, states, source);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    // Captured by reference, so the window sees each new value of now.
    window.setClock([&] { return now; });
    // Nothing in the range yet: the window says so.
    QVERIFY(!window.noDataNote()->isHidden());
    QCOMPARE(window.noDataNote()->text(), QStringLiteral("No data for this period yet"));
    const int before = asked;

    silent = true;
    // Flag and clock are set before the sweep, because the window reads both while the sweep is
    // being applied.
    now = now.addSecs(30);
    sweep(states, table, now, [](int) { return -1; });
    // No events ran in between, so the window must have asked again during applySweep() itself.
    QVERIFY(asked > before);
    QVERIFY2(window.stateLabel()->text().startsWith(QStringLiteral("Silent since ")),
             qPrintable(window.stateLabel()->text()));
    QCOMPARE(window.outageTable()->rowCount(), 1);
    QCOMPARE(window.outageTable()->item(0, 2)->text(), QStringLiteral("30 s"));
    QVERIFY(window.noDataNote()->isHidden());
    // Ten minutes of sweeps later the ongoing outage has grown with them.
    now = now.addSecs(600);
    sweep(states, table, now, [](int) { return -1; });
    // 30 + 600 = 630 s, which is cut to 10 full minutes.
    QCOMPARE(window.outageTable()->item(0, 2)->text(), QStringLiteral("10 min"));
    QCOMPARE(window.chartSeries().outages.size(), 1);
    // An outage without an end is drawn up to the current time, so the shaded area grows with each
    // sweep.
    QCOMPARE(window.chartSeries().outages[0].second, now.toMSecsSinceEpoch());

    // Esc closes it.
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
}

// Widgets need a full GUI application, so unlike a test without windows this one needs a platform
// plugin to run on.
QTEST_MAIN(tst_DevicesPage)
#include "tst_devicespage.moc"
