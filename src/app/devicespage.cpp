/*
 * Shows the device states as a sortable, filterable table with a summary line, an alert menu and a
 * CSV export. Data runs from the states through the table model and the proxy to the view, so a
 * view row must be mapped back to a source row before its state can be read. Selection is
 * remembered as device keys, because row numbers mean nothing once the table is reloaded. A reset
 * is bracketed by beforeReset() and afterReset(), and m_restoring keeps the selection handlers
 * from overwriting those keys in between.
 */
#include "app/devicespage.h"

#include "app/devicealertmenu.h"
#include "app/devicefilterproxy.h"
#include "app/devicetablemodel.h"
#include "monitor/devicecsv.h"
#include "monitor/devicestates.h"
#include "monitor/devicestatustext.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

// The order of construction matters: the proxy needs the model, the column widths need a table
// that already has its model, and the connections to the selection model need the one that
// setModel() creates. The states are held by reference, so they must outlive the page.
DevicesPage::DevicesPage(monitor::DeviceStates &states,
                         std::function<void(const monitor::DeviceKey &)> openDevice, QWidget *parent)
    : QWidget(parent), m_states(states), m_openDevice(std::move(openDevice)),
      m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    // The model connects to the states here, before the page does further down. Qt calls direct
    // slots in the order of connection, so the model has taken in a change by the time
    // updateSummary() announces it.
    m_model = new DeviceTableModel(states, this);
    m_proxy = new DeviceFilterProxy(*m_model, this);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("uxDeviceSummary"));
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("uxDeviceFilter"));
    m_filter->setPlaceholderText(tr("Filter by name or address"));
    m_filter->setClearButtonEnabled(true);
    m_silentOnly = new QCheckBox(tr("&Silent only"), this);
    m_silentOnly->setObjectName(QStringLiteral("uxSilentOnly"));
    m_export = new QPushButton(tr("&Export..."), this);
    m_export->setObjectName(QStringLiteral("uxExportDevices"));

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("uxDeviceTable"));
    m_table->setModel(m_proxy);
    // Enabling sorting sorts at once by the header's current section, so the call that clears the
    // sort column has to come after it.
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(-1, Qt::AscendingOrder); // table order until a header is clicked
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    // Tab moves on to the next control, as everywhere else; the arrows move within the table.
    m_table->setTabKeyNavigation(false);
    // Fixed row heights and column widths: nothing is measured per row when values change.
    QHeaderView *rows = m_table->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(rows->minimumSectionSize() + 4);
    rows->hide();
    QHeaderView *columns = m_table->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(false);
    for (int column = 0; column < DeviceTableModel::ColumnCount; ++column)
        columns->resizeSection(column, columnWidth(column));
    // The menu gets a function rather than a list, so it reads the selection at the moment it
    // needs it.
    m_alertMenu = new DeviceAlertMenu(
        states, [this] { return selectedDevices(); }, this);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_filter, 1);
    controls->addWidget(m_silentOnly);
    controls->addWidget(m_export);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(m_summary);
    layout->addLayout(controls);
    layout->addWidget(m_table, 1);

    connect(m_filter, &QLineEdit::textChanged, m_proxy, &DeviceFilterProxy::setFilterText);
    connect(m_silentOnly, &QCheckBox::toggled, m_proxy, &DeviceFilterProxy::setSilentOnly);
    connect(m_export, &QPushButton::clicked, this, &DevicesPage::startExport);
    connect(m_table, &QTableView::doubleClicked, this, &DevicesPage::openRow);
    connect(m_table, &QWidget::customContextMenuRequested, this, &DevicesPage::showAlertMenu);
    connect(m_alertMenu, &DeviceAlertMenu::errorRaised, this, &DevicesPage::errorRaised);
    // Restoring begins with a ClearAndSelect of one row, which lands here. Without the guard,
    // m_selectedKeys would shrink to that one device before afterReset() had selected the others.
    // The menu's actions follow the selection in either case.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_restoring)
            m_selectedKeys = selectedDevices();
        m_alertMenu->updateActions();
    });
    // Enter opens the device as a double click does; Ctrl+F goes to the filter.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        // WidgetShortcut limits the key to the table's own focus, so Enter typed in the filter
        // does not open a device. The find shortcut below works from every control on the page
        // instead.
        auto *open = new QShortcut(keys, m_table, nullptr, nullptr, Qt::WidgetShortcut);
        connect(open, &QShortcut::activated, this, [this] { openRow(m_table->currentIndex()); });
    }
    auto *find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        m_filter->setFocus(Qt::ShortcutFocusReason);
        m_filter->selectAll();
    });
    // This follows the current row, not the selection: a Ctrl+click can deselect a row and still
    // leave it current.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &DevicesPage::rememberSelection);
    // Both are connected after setModel(), so afterReset() runs once the view and its selection
    // model have dropped the old rows; restoring any earlier would be undone by them.
    connect(m_proxy, &QAbstractItemModel::modelAboutToBeReset, this, &DevicesPage::beforeReset);
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &DevicesPage::afterReset);
    connect(&m_states, &monitor::DeviceStates::tableChanged, this, &DevicesPage::updateSummary);
    connect(&m_states, &monitor::DeviceStates::statesChanged, this, &DevicesPage::updateSummary);
    // No signal has arrived yet, so the label needs its first text from here. It is emitted before
    // a caller can connect to summaryChanged(); the caller reads summary() for it.
    updateSummary();
}

DevicesPage::~DevicesPage() = default;

// The page, the menu and the model share one source of time. The model comes last because the
// function is moved into it, and it refreshes at once, so the clock must be callable.
void DevicesPage::setClock(std::function<QDateTime()> clock)
{
    m_clock = clock;
    m_alertMenu->setClock(clock);
    m_model->setClock(std::move(clock));
}

void DevicesPage::setFailCycles(int cycles)
{
    m_model->setFailCycles(cycles);
}

// Answered from the remembered key rather than the view, so it still holds while a reset is under
// way.
std::optional<monitor::DeviceKey> DevicesPage::selectedDevice() const
{
    return m_selected;
}

QList<monitor::DeviceKey> DevicesPage::selectedDevices() const
{
    // selectedRows() promises no order, so the rows are sorted by their position in the view,
    // before they are mapped to source rows whose order is that of the unsorted table.
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QList<monitor::DeviceKey> keys;
    keys.reserve(rows.size());
    for (const QModelIndex &row : std::as_const(rows)) {
        const QModelIndex source = m_proxy->mapToSource(row);
        if (source.isValid())
            keys.append(m_model->state(source.row()).key);
    }
    return keys;
}

// The position is in viewport coordinates, as scroll areas report it, hence the viewport in
// mapToGlobal(). A click below the last row gives no valid index: the selection stays and the menu
// opens for it, or not at all if nothing is selected.
void DevicesPage::showAlertMenu(const QPoint &at)
{
    // A right click on a row outside the selection acts on that row alone, as file managers do.
    const QModelIndex index = m_table->indexAt(at);
    if (index.isValid() && !m_table->selectionModel()->isRowSelected(index.row(), QModelIndex())) {
        m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    }
    if (selectedDevices().isEmpty())
        return;
    m_alertMenu->popup(m_table->viewport()->mapToGlobal(at));
}

// Takes a view index, from a double click or the Enter shortcut. With no current row the index is
// invalid, maps to an invalid source index and nothing opens. The callback receives a reference
// into the device states, so it must copy a key it wants to keep.
void DevicesPage::openRow(const QModelIndex &index)
{
    const QModelIndex source = m_proxy->mapToSource(index);
    if (source.isValid() && m_openDevice)
        m_openDevice(m_model->state(source.row()).key);
}

// The result is the larger of two needs. With a 40 px title, a 12 px sort mark and 90 px of
// content, the header asks for 40 + 12 + 16 = 68 and the cells for 90 + 12 = 102, so the column
// gets 102.
int DevicesPage::columnWidth(int column) const
{
    // Wide enough for the header with its sort arrow and for the widest value the column can hold,
    // in the fonts in use: neither is ever cut.
    const QFontMetrics header(m_table->horizontalHeader()->font());
    const QFontMetrics cells(m_table->font());
    const int arrow = m_table->style()->pixelMetric(QStyle::PM_HeaderMarkSize) + 16;
    const QString title = m_model->headerData(column, Qt::Horizontal).toString();
    int content = 0;
    const auto widest = [&](const QStringList &texts) {
        for (const QString &text : texts)
            content = std::max(content, cells.horizontalAdvance(text));
    };
    switch (column) {
    case DeviceTableModel::StatusColumn: {
        // Room for a count and a timed mute; a longer text (an acknowledgement's name) is cut and
        // shown whole in the tool tip.
        monitor::DeviceState sample;
        // The sample exists only to be measured: nine failures of ten and a mute ending on a
        // two-digit day at a two-digit hour give a long text without waiting for such a device.
        sample.status = monitor::DeviceStatus::Silent;
        sample.failuresInRow = 9;
        sample.mute = monitor::DeviceMute{QDateTime(QDate(2026, 12, 28), QTime(23, 58)), {}, {}, {}};
        widest({monitor::statusText(monitor::DeviceStatus::Unknown),
                monitor::statusText(monitor::DeviceStatus::Answering),
                monitor::deviceStatusText(sample, 10)});
        content += 20; // the status dot
        break;
    }
    case DeviceTableModel::NameColumn:
        // Names have no fixed limit, so this only sets a starting width. A longer name is elided,
        // shown whole in its tool tip, and the user can drag the column wider.
        widest({QStringLiteral("Recorder Building 12 Gate")});
        break;
    case DeviceTableModel::AddressColumn:
        widest({QStringLiteral("255.255.255.255")});
        break;
    case DeviceTableModel::MachNoColumn:
        widest({QStringLiteral("32767")});
        break;
    case DeviceTableModel::SinceColumn:
        // The model's own timeText() formats the sample, so it has the same locale and format as
        // the cells.
        widest({m_model->timeText(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 59)))});
        break;
    case DeviceTableModel::RttColumn:
        widest({QStringLiteral("99999 ms")});
        break;
    case DeviceTableModel::AvailabilityColumn:
        widest({QStringLiteral("100.0 %")});
        break;
    }
    return std::max(header.horizontalAdvance(title) + arrow, content + 12);
}

// Reads the current section sizes, so columns the user has dragged count as they are now. Columns
// adding up to 700, a 17 px scroll bar and a 1 px frame give 700 + 17 + 2 + 8 = 727.
int DevicesPage::tableWidth() const
{
    int width = 0;
    for (int column = 0; column < DeviceTableModel::ColumnCount; ++column)
        width += m_table->horizontalHeader()->sectionSize(column);
    // The scroll bar as the style draws it, the frame, and a little slack: a few pixels short and
    // the table scrolls sideways.
    const int scrollBar =
        std::max(m_table->verticalScrollBar()->sizeHint().width(),
                 m_table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_table));
    return width + scrollBar + 2 * m_table->frameWidth() + 8;
}

QString DevicesPage::summary() const
{
    return m_summary->text();
}

// With 40 devices all unknown the text is "40 devices, not probed yet"; as soon as one has
// answered it is "0 of 40 devices silent". An empty table takes the second form, with two zeros.
// The signal goes out on every call, even if the text is the same.
void DevicesPage::updateSummary()
{
    const int total = int(m_states.devices().size());
    // Before the first sweep nothing is known to be silent: a count of 0 would claim too much.
    if (total > 0 && m_states.count(monitor::DeviceStatus::Unknown) == total)
        m_summary->setText(total == 1 ? tr("1 device, not probed yet")
                                      : tr("%1 devices, not probed yet").arg(total));
    else
        m_summary->setText(
            tr("%1 of %2 devices silent").arg(m_states.count(monitor::DeviceStatus::Silent)).arg(total));
    emit summaryChanged(m_summary->text());
}

void DevicesPage::rememberSelection()
{
    // Moves of the current row during a reset come from the restoring, not from the user, and must
    // not replace the key that afterReset() is about to look up.
    if (m_restoring)
        return;
    const QModelIndex source = m_proxy->mapToSource(m_table->currentIndex());
    if (source.isValid())
        m_selected = m_model->state(source.row()).key;
    else
        m_selected.reset();
}

// The scroll value has to be read now, while the view still has its old rows. The flag set here
// stays on until the last line of afterReset(), so the two must run as a pair.
void DevicesPage::beforeReset()
{
    m_scrollBeforeReset = m_table->verticalScrollBar()->value();
    m_restoring = true;
}

void DevicesPage::afterReset()
{
    // The view lays out lazily; lay out now so the scroll bar has its new range.
    m_table->doItemsLayout();
    // Gives an invalid index in two cases: the device is no longer in the table, or it is there
    // but the filter hides it.
    const auto shownIndex = [this](const monitor::DeviceKey &key) {
        const int row = m_model->rowOf(key);
        return row < 0 ? QModelIndex() : m_proxy->mapFromSource(m_model->index(row, 0));
    };
    if (m_selected) {
        const QModelIndex index = shownIndex(*m_selected);
        if (index.isValid()) {
            // The current device goes first because this clears the selection; done after the
            // others, it would deselect them.
            m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows);
        } else {
            // A device that is gone or hidden is forgotten, so it does not become selected again
            // if a later reload brings it back.
            m_selected.reset();
        }
    }
    // The other selected devices that are still listed stay selected with it.
    QItemSelection others;
    for (const monitor::DeviceKey &key : std::as_const(m_selectedKeys)) {
        const QModelIndex index = shownIndex(key);
        // Only the first cell is added; the Rows flag in the select() call below widens each to
        // its whole row. Collecting them first makes it one selection change instead of one per
        // device.
        if (index.isValid())
            others.select(index, index);
    }
    if (!others.isEmpty())
        m_table->selectionModel()->select(others, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The selection handler skipped its update while m_restoring was set, so the keys are taken
    // afresh here, without the devices that could not be restored.
    m_selectedKeys = selectedDevices();
    // Comes after the selecting, since making a row current can scroll the view to it. The scroll
    // bar clamps the value if the new table is shorter.
    m_table->verticalScrollBar()->setValue(m_scrollBeforeReset);
    m_restoring = false;
}

void DevicesPage::startExport()
{
    // One dialog at a time: a second click brings up the open one. The dialog deletes itself when
    // closed, which empties the QPointer, and the next click creates a new one.
    if (m_exportDialog) {
        m_exportDialog->raise();
        return;
    }
    // open(), not exec(): the agent's sweeps and timers go on while the dialog waits.
    auto *dialog =
        new QFileDialog(this, tr("Export devices"), QString(), tr("CSV files (*.csv);;All files (*)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(QStringLiteral("devices.csv"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // fileSelected comes only when the user accepts, so cancelling writes nothing.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) { exportTo(path); });
    m_exportDialog = dialog;
    dialog->open();
}

// Writes the devices of the states, not the rows of the view: filter, sorting and selection do not
// affect the file. On failure the text and number filled in by the writer go out through
// errorRaised().
bool DevicesPage::exportTo(const QString &path)
{
    QString error;
    int number = 0;
    if (monitor::writeDevicesCsv(path, m_states.devices(), m_clock(), &error, &number))
        return true;
    emit errorRaised(number, error);
    return false;
}

} // namespace app
