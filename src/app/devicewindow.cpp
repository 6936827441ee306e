#include "app/devicewindow.h"

#include "monitor/devicecsv.h"
#include "monitor/devicestates.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace app {

struct DeviceWindow::Charts
{
    QChart *rtt = nullptr;
    QLineSeries *rttMin = nullptr;
    QLineSeries *rttAvg = nullptr;
    QLineSeries *rttMax = nullptr;
    QDateTimeAxis *rttTime = nullptr;
    QValueAxis *rttValue = nullptr;
    QChart *availability = nullptr;
    QLineSeries *percent = nullptr;
    QDateTimeAxis *availabilityTime = nullptr;
    QValueAxis *availabilityValue = nullptr;
};

namespace {

QLineSeries *addSeries(QChart *chart, const QString &name, QAbstractAxis *x, QAbstractAxis *y)
{
    auto *series = new QLineSeries(chart);
    series->setName(name);
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
    return series;
}

QChartView *chartView(QChart *chart, QWidget *parent)
{
    auto *view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

} // namespace

QString outageLengthText(qint64 seconds)
{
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

DeviceWindow::DeviceWindow(const monitor::DeviceKey &key, const monitor::DeviceStates &states,
                           agent::DeviceHistorySource source, QWidget *parent)
    : QWidget(parent, Qt::Window), m_key(key), m_states(states), m_source(std::move(source)),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }), m_charts(new Charts)
{
    setAttribute(Qt::WA_DeleteOnClose);
    if (const monitor::DeviceState *state = m_states.find(m_key))
        m_name = state->name;
    setWindowTitle(tr("%1 (%2)").arg(m_name, m_key.address));
    resize(720, 480);

    m_range = new QComboBox(this);
    m_range->addItem(tr("24 hours"), int(Day));
    m_range->addItem(tr("7 days"), int(Week));
    m_range->addItem(tr("30 days"), int(Month));
    m_state = new QLabel(this);
    m_state->setTextFormat(Qt::PlainText);
    m_note = new QLabel(this);
    m_note->setTextFormat(Qt::PlainText);

    auto *rtt = new QChart;
    rtt->setTitle(tr("Round trip per hour (ms)"));
    m_charts->rtt = rtt;
    m_charts->rttTime = new QDateTimeAxis(rtt);
    m_charts->rttValue = new QValueAxis(rtt);
    rtt->addAxis(m_charts->rttTime, Qt::AlignBottom);
    rtt->addAxis(m_charts->rttValue, Qt::AlignLeft);
    m_charts->rttMin = addSeries(rtt, tr("Minimum"), m_charts->rttTime, m_charts->rttValue);
    m_charts->rttAvg = addSeries(rtt, tr("Average"), m_charts->rttTime, m_charts->rttValue);
    m_charts->rttMax = addSeries(rtt, tr("Maximum"), m_charts->rttTime, m_charts->rttValue);

    auto *availability = new QChart;
    availability->setTitle(tr("Availability per hour (%)"));
    availability->legend()->hide();
    m_charts->availability = availability;
    m_charts->availabilityTime = new QDateTimeAxis(availability);
    m_charts->availabilityValue = new QValueAxis(availability);
    m_charts->availabilityValue->setRange(0, 100);
    availability->addAxis(m_charts->availabilityTime, Qt::AlignBottom);
    availability->addAxis(m_charts->availabilityValue, Qt::AlignLeft);
    m_charts->percent =
        addSeries(availability, tr("Availability"), m_charts->availabilityTime, m_charts->availabilityValue);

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
    layout->addWidget(m_note);
    layout->addWidget(m_tabs, 1);

    connect(m_range, &QComboBox::currentIndexChanged, this, [this] { reload(); });
    connect(&m_states, &monitor::DeviceStates::statesChanged, this, &DeviceWindow::updateState);
    reload();
}

DeviceWindow::~DeviceWindow()
{
    delete m_charts;
}

void DeviceWindow::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
    reload();
}

void DeviceWindow::setRange(Range range)
{
    m_range->setCurrentIndex(m_range->findData(int(range)));
}

void DeviceWindow::updateState()
{
    const monitor::DeviceState *state = m_states.find(m_key);
    if (!state) {
        m_state->setText(tr("%1 is no longer in the device table").arg(m_name));
        return;
    }
    QString text = monitor::statusText(state->status);
    if (state->since.isValid())
        text += tr(" since %1").arg(QLocale().toString(state->since.toLocalTime(), QLocale::ShortFormat));
    if (state->lastRoundTripMs)
        text += tr(", last round trip %1 ms").arg(*state->lastRoundTripMs);
    m_state->setText(text);
}

void DeviceWindow::reload()
{
    updateState();
    const QDateTime now = m_clock();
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
    fillCharts(m_source.hours ? m_source.hours(m_key, from, now) : QList<agent::HourPoint>(), from, now);
    fillOutages(m_source.outages ? m_source.outages(m_key, from, now) : QList<agent::OutagePoint>(), now);
}

void DeviceWindow::fillCharts(const QList<agent::HourPoint> &hours, const QDateTime &from,
                              const QDateTime &to)
{
    // Whole lists through replace(): appending point by point to a shown series redraws each time.
    QList<QPointF> minimum, average, maximum, percent;
    minimum.reserve(hours.size());
    average.reserve(hours.size());
    maximum.reserve(hours.size());
    percent.reserve(hours.size());
    int top = 0;
    for (const agent::HourPoint &hour : hours) {
        if (hour.sent <= 0)
            continue;
        // Plot at the middle of the hour the figures stand for.
        const qreal x = qreal(hour.hourStart.toMSecsSinceEpoch() + 1800 * 1000);
        percent.append(QPointF(x, 100.0 * hour.answered / hour.sent));
        if (hour.answered <= 0)
            continue;
        minimum.append(QPointF(x, hour.rttMinMs));
        average.append(QPointF(x, hour.rttAvgMs));
        maximum.append(QPointF(x, hour.rttMaxMs));
        top = std::max(top, hour.rttMaxMs);
    }
    m_charts->rttMin->replace(minimum);
    m_charts->rttAvg->replace(average);
    m_charts->rttMax->replace(maximum);
    m_charts->percent->replace(percent);

    const QString format = to.toMSecsSinceEpoch() - from.toMSecsSinceEpoch() > 86400LL * 1000 * 2
                               ? QStringLiteral("dd.MM.")
                               : QStringLiteral("HH:mm");
    for (QDateTimeAxis *axis : {m_charts->rttTime, m_charts->availabilityTime}) {
        axis->setRange(from.toLocalTime(), to.toLocalTime());
        axis->setFormat(format);
        axis->setTickCount(7);
    }
    m_charts->rttValue->setRange(0, std::max(10, top + top / 10 + 1));
}

void DeviceWindow::fillOutages(const QList<agent::OutagePoint> &outages, const QDateTime &now)
{
    const QLocale locale;
    m_outages->setRowCount(int(outages.size()));
    for (int row = 0; row < int(outages.size()); ++row) {
        const agent::OutagePoint &outage = outages.at(row);
        const bool ongoing = !outage.end.isValid();
        const QDateTime end = ongoing ? now : outage.end;
        m_outages->setItem(
            row, 0, new QTableWidgetItem(locale.toString(outage.start.toLocalTime(), QLocale::ShortFormat)));
        m_outages->setItem(
            row, 1,
            new QTableWidgetItem(ongoing ? tr("ongoing")
                                         : locale.toString(end.toLocalTime(), QLocale::ShortFormat)));
        m_outages->setItem(row, 2, new QTableWidgetItem(outageLengthText(outage.start.secsTo(end))));
    }
}

} // namespace app
