/*
 * Shows one device's history from a source of hour and outage points, and its present status from
 * DeviceStates. reload() is the centre: it updates the labels, reads the points between the chosen
 * number of days ago and now, turns them into one ChartSeries, and redraws both charts and the
 * outage table. The constructor, the range box, setClock() and two DeviceStates signals all lead
 * to it, while setFailCycles() redoes the labels alone. The chart helpers keep the axes and
 * replace the series at every redraw.
 */
#include "app/devicewindow.h"

#include "app/windowstate.h"
#include "monitor/devicecsv.h"
#include "monitor/devicestates.h"
#include "monitor/devicestatustext.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QShortcut>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace app {

// Plain pointers into the two charts, kept so that a redraw can reuse the axes. The chart views
// own the charts and the charts own their axes, so deleting this struct frees neither.
struct DeviceWindow::Charts
{
    QChart *rtt = nullptr;
    QCategoryAxis *rttTime = nullptr;
    QValueAxis *rttValue = nullptr;
    QChart *availability = nullptr;
    QCategoryAxis *availabilityTime = nullptr;
    QValueAxis *availabilityValue = nullptr;
};

namespace {

QChartView *chartView(QChart *chart, QWidget *parent)
{
    auto *view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

void setupAxes(QChart *chart, QCategoryAxis *&time, QValueAxis *&value)
{
    time = new QCategoryAxis(chart);
    // Puts a label at its category's end value instead of in the middle, so a category can serve
    // as a time tick.
    time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    value = new QValueAxis(chart);
    // Dynamic ticks lie at the anchor plus multiples of the interval set in fillChart(): with
    // interval 20 and range 0 to 100 they are 0, 20, 40, 60, 80 and 100.
    value->setTickType(QValueAxis::TicksDynamic);
    value->setTickAnchor(0);
    value->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(value, Qt::AlignLeft);
}

void attach(QChart *chart, QAbstractSeries *series, QAbstractAxis *x, QAbstractAxis *y, bool inLegend)
{
    // The series must be in the chart before it can attach to the chart's axes, and its legend
    // markers exist only from then on.
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
    if (!inLegend)
        for (QLegendMarker *marker : chart->legend()->markers(series))
            marker->setVisible(false);
}

// One line of a chart. The runs are borrowed, not copied: they must live until fillChart()
// returns.
struct Line
{
    QString name;
    QColor colour;
    const QList<ChartRun> *runs;
};

// One chart redrawn: outages shaded behind, then each line as one series per run, so that no line
// crosses a gap; one legend entry per line.
void fillChart(QChart *chart, QCategoryAxis *time, QValueAxis *value, const ChartSeries &data,
               const QList<Line> &lines, const ValueScale &scale)
{
    // This deletes the old series but leaves the axes on the chart, ready for the new ones.
    chart->removeAllSeries();
    bool first = true;
    for (const auto &[start, end] : data.outages) {
        auto *upper = new QLineSeries(chart);
        upper->append(qreal(start), scale.max);
        upper->append(qreal(end), scale.max);
        // With no lower series the area is filled down to the axis, so the shading covers the full
        // height up to scale.max.
        auto *area = new QAreaSeries(upper);
        area->setName(DeviceWindow::tr("Outage"));
        area->setColor(QColor(0xc6, 0x28, 0x28, 70));
        area->setBorderColor(Qt::transparent);
        attach(chart, area, time, value, first);
        first = false;
    }
    for (const Line &line : lines) {
        bool firstRun = true;
        for (const ChartRun &run : *line.runs) {
            auto *series = new QLineSeries(chart);
            series->setName(line.name);
            series->setColor(line.colour);
            series->replace(run);
            // A line with two gaps becomes three series of the same name and colour; just the
            // first keeps its legend entry.
            attach(chart, series, time, value, firstRun);
            firstRun = false;
        }
    }
    value->setRange(0, scale.max);
    value->setTickInterval(scale.step);
    // The old labels must go first, because append() ignores a label the axis already has.
    for (const QString &label : time->categoriesLabels())
        time->remove(label);
    // The first tick may fall on the range's start; a category must end after the axis starts.
    time->setStartValue(qreal(data.fromMs - 1));
    // The ticks must come in rising order with distinct labels: append() also ignores an end value
    // that is not above the last one.
    for (const TimeTick &tick : data.ticks)
        time->append(tick.label, qreal(tick.ms));
    time->setRange(qreal(data.fromMs), qreal(data.toMs));
}

} // namespace

// Shows at most the two largest units and cuts off the rest without rounding: 7530 s has no days,
// 2 hours and 330 s left over, which gives "2 h 5 min" and drops 30 s.
QString outageLengthText(qint64 seconds)
{
    // An outage that starts after the clock's now would have a negative length; it is shown as "0
    // s".
    seconds = std::max<qint64>(seconds, 0);
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds % 86400 / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    if (days > 0)
        return QStringLiteral("%1 d %2 h").arg(days).arg(hours);
    if (hours > 0)
        return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes);
    if (minutes > 0)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 s").arg(seconds);
}

// The states are held by reference and must outlive the window; the key and the source are held by
// value.
DeviceWindow::DeviceWindow(const monitor::DeviceKey &key, const monitor::DeviceStates &states,
                           agent::DeviceHistorySource source, QWidget *parent)
    : QWidget(parent, Qt::Window), m_key(key), m_states(states), m_source(std::move(source)),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }), m_charts(new Charts)
{
    // Closing destroys the object, so whoever keeps a pointer to the window must notice its end,
    // for example with a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // The name is copied because updateState() still needs it once the device has left the table.
    // If the key is unknown already, it stays empty.
    if (const monitor::DeviceState *state = m_states.find(m_key))
        m_name = state->name;
    setWindowTitle(tr("%1 (%2)").arg(m_name, m_key.address));
    const QSize kept = windowstate::size(QStringLiteral("DeviceWindow"));
    resize(kept.isValid() ? kept : defaultSize());

    m_range = new QComboBox(this);
    // The Range value travels as item data; reload() and setRange() go by it, so the entries can
    // be reordered freely.
    m_range->addItem(tr("24 hours"), int(Day));
    m_range->addItem(tr("7 days"), int(Week));
    m_range->addItem(tr("30 days"), int(Month));
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("uxDeviceState"));
    // Without this QLabel guesses the format, and a device name that looks like markup would be
    // rendered as such.
    m_state->setTextFormat(Qt::PlainText);
    m_hold = new QLabel(this);
    m_hold->setObjectName(QStringLiteral("uxDeviceHold"));
    m_hold->setTextFormat(Qt::PlainText);
    m_hold->setWordWrap(true);
    m_hold->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_hold->hide();
    m_note = new QLabel(this);
    m_note->setTextFormat(Qt::PlainText);

    auto *rtt = new QChart;
    rtt->setTitle(tr("Round trip per hour (ms)"));
    m_charts->rtt = rtt;
    setupAxes(rtt, m_charts->rttTime, m_charts->rttValue);

    auto *availability = new QChart;
    availability->setTitle(tr("Availability per hour (%)"));
    m_charts->availability = availability;
    setupAxes(availability, m_charts->availabilityTime, m_charts->availabilityValue);

    m_noData = new QLabel(tr("No data for this period yet"), this);
    m_noData->setObjectName(QStringLiteral("uxNoData"));
    m_noData->setAlignment(Qt::AlignCenter);
    m_noData->hide();

    m_outages = new QTableWidget(0, 3, this);
    m_outages->setHorizontalHeaderLabels({tr("Start"), tr("End"), tr("Length")});
    m_outages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outages->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_outages->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_outages->verticalHeader()->hide();
    m_outages->horizontalHeader()->setStretchLastSection(true);
    m_outages->setColumnWidth(0, 160);
    m_outages->setColumnWidth(1, 160);

    m_tabs = new QTabWidget(this);
    m_tabs->addTab(chartView(rtt, m_tabs), tr("Round trip"));
    m_tabs->addTab(chartView(availability, m_tabs), tr("Availability"));
    m_tabs->addTab(m_outages, tr("Outages"));

    auto *top = new QHBoxLayout;
    top->addWidget(m_state, 1);
    top->addWidget(m_range);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_hold);
    layout->addWidget(m_note);
    layout->addWidget(m_noData);
    layout->addWidget(m_tabs, 1);

    // Connected after the entries are added: the first addItem() changes the current index and
    // would otherwise call reload() before the labels and charts are complete.
    connect(m_range, &QComboBox::currentIndexChanged, this, [this] { reload(); });
    // Every sweep: the state, the ongoing outage's length and the hour in progress move on.
    connect(&m_states, &monitor::DeviceStates::statesChanged, this, &DeviceWindow::reload);
    connect(&m_states, &monitor::DeviceStates::tableChanged, this, &DeviceWindow::reload);
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    // Must stay last, as it fills widgets and charts created above.
    reload();
}

DeviceWindow::~DeviceWindow()
{
    delete m_charts;
}

void DeviceWindow::closeEvent(QCloseEvent *event)
{
    // Runs before WA_DeleteOnClose destroys the window. Just the size is kept, not the position,
    // and it is shared by all device windows.
    windowstate::setSize(QStringLiteral("DeviceWindow"), size());
    QWidget::closeEvent(event);
}

void DeviceWindow::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    reload();
}

void DeviceWindow::setRange(Range range)
{
    // The reload comes from the box's currentIndexChanged, so choosing the range already shown
    // reads nothing again.
    m_range->setCurrentIndex(m_range->findData(int(range)));
}

void DeviceWindow::setFailCycles(int cycles)
{
    m_failCycles = cycles;
    // The count affects just the progress in the status text, so the history need not be read
    // again.
    updateState();
}

void DeviceWindow::updateState()
{
    const monitor::DeviceState *state = m_states.find(m_key);
    // A device that has left the table keeps its window: the status says so, and reload() goes on
    // to ask for its history.
    if (!state) {
        m_state->setText(tr("%1 is no longer in the device table").arg(m_name));
        m_hold->hide();
        return;
    }
    // The status with its progress; the mute and the acknowledgement are told in full below, with
    // who, when and why, rather than in short on this line.
    monitor::DeviceState status = *state;
    // Cleared on a copy: the state itself is shared, and deviceHoldText() below still needs both
    // values.
    status.mute.reset();
    status.acknowledgement.reset();
    QString text = monitor::deviceStatusText(status, m_failCycles);
    if (state->since.isValid())
        text += (state->status == monitor::DeviceStatus::Answering && state->sinceHistoryBegan
                     ? tr(" since history began %1")
                     : tr(" since %1"))
                    .arg(QLocale().toString(state->since.toLocalTime(), QLocale::ShortFormat));
    // Tests whether there is a value, not its size, so a round trip of 0 ms is shown as well.
    if (state->lastRoundTripMs)
        text += tr(", last round trip %1 ms").arg(*state->lastRoundTripMs);
    m_state->setText(text);
    const QString hold = monitor::deviceHoldText(*state);
    m_hold->setText(hold);
    m_hold->setVisible(!hold.isEmpty());
}

void DeviceWindow::reload()
{
    updateState();
    // Read once, so that the charts, the queries and the length of an ongoing outage all end at
    // the same moment.
    const QDateTime now = m_clock();
    // Anything but Month or Week counts as one day. For Week, a now of 10 May 12:00 gives a start
    // of 3 May 12:00.
    const int days = m_range->currentData().toInt() == Month  ? 30
                     : m_range->currentData().toInt() == Week ? 7
                                                              : 1;
    const QDateTime from = now.addDays(-days);
    if (!m_source.isKept()) {
        m_note->setText(tr("No history kept (HistoryDays is 0)"));
        m_note->show();
    } else {
        m_note->hide();
    }
    const int range = m_range->currentData().toInt();
    // The source's functions may be unset; calling an empty std::function would throw, so an empty
    // list stands in.
    const QList<agent::HourPoint> hours =
        m_source.hours ? m_source.hours(m_key, from, now) : QList<agent::HourPoint>();
    const QList<agent::OutagePoint> outages =
        m_source.outages ? m_source.outages(m_key, from, now) : QList<agent::OutagePoint>();
    m_series = buildChartSeries(hours, outages, from, now,
                                range == Month  ? ChartRange::Month
                                : range == Week ? ChartRange::Week
                                                : ChartRange::Day);
    fillCharts();
    fillOutages(outages, now);
}

void DeviceWindow::fillCharts()
{
    // The note appears above the tabs; the charts are redrawn even without data, so nothing from
    // the previous range remains.
    m_noData->setVisible(!m_series.hasData());
    // The lines point into m_series, which therefore must not change during the call.
    fillChart(m_charts->rtt, m_charts->rttTime, m_charts->rttValue, m_series,
              {{tr("Minimum"), QColor(0x1e, 0x6f, 0xc8), &m_series.rttMin},
               {tr("Average"), QColor(0x1b, 0x8a, 0x2e), &m_series.rttAvg},
               {tr("Maximum"), QColor(0xe0, 0x7b, 0x00), &m_series.rttMax}},
              m_series.rttScale);
    // Percentages get a fixed scale, 0 to 100 in steps of 20, so a small dip is not blown up to
    // the chart's full height.
    fillChart(m_charts->availability, m_charts->availabilityTime, m_charts->availabilityValue, m_series,
              {{tr("Availability"), QColor(0x1b, 0x8a, 0x2e), &m_series.availability}}, ValueScale{100, 20});
}

// An outage without a valid end is still going on: its End cell says so and its length runs up to
// now, growing with each reload.
void DeviceWindow::fillOutages(const QList<agent::OutagePoint> &outages, const QDateTime &now)
{
    const QLocale locale;
    // The locale's short date and time, in full in the tool tip.
    const auto timeItem = [&](const QDateTime &at) {
        auto *item = new QTableWidgetItem(locale.toString(at.toLocalTime(), QLocale::ShortFormat));
        item->setToolTip(locale.toString(at.toLocalTime(), QLocale::LongFormat));
        return item;
    };
    m_outages->setRowCount(int(outages.size()));
    for (int row = 0; row < int(outages.size()); ++row) {
        const agent::OutagePoint &outage = outages.at(row);
        const bool ongoing = !outage.end.isValid();
        const QDateTime end = ongoing ? now : outage.end;
        // setItem() takes ownership and deletes the cell's previous item, so refilling leaves no
        // old items behind.
        m_outages->setItem(row, 0, timeItem(outage.start));
        m_outages->setItem(row, 1, ongoing ? new QTableWidgetItem(tr("ongoing")) : timeItem(end));
        m_outages->setItem(row, 2, new QTableWidgetItem(outageLengthText(outage.start.secsTo(end))));
    }
}

} // namespace app
