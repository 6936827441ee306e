#pragma once

#include "agent/devicehistorysource.h"
#include "app/chartseries.h"
#include "monitor/devicestate.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QTabWidget;
class QTableWidget;

namespace monitor {
class DeviceStates;
}

namespace app {

// One device's history: round trips and availability per hour as charts, and its outages, over
// the last 24 hours, 7 days or 30 days. A top-level window of its own, deleted when closed (Esc,
// Ctrl+W); it reads the history again after every sweep while open and keeps its size. Above the
// charts it shows the device's status and who muted or acknowledged it, when, until when and why,
// as the states change.
class DeviceWindow : public QWidget
{
    Q_OBJECT
public:
    enum Range { Day, Week, Month };

    DeviceWindow(const monitor::DeviceKey &key, const monitor::DeviceStates &states,
                 agent::DeviceHistorySource source, QWidget *parent = nullptr);
    ~DeviceWindow() override;

    // Where "now" comes from; reloads the history.
    void setClock(std::function<QDateTime()> clock);
    void setRange(Range range);
    // Silent cycles in a row before the device is reported, for the status's progress.
    void setFailCycles(int cycles);
    // Reads the history again for the range shown.
    void reload();

    const monitor::DeviceKey &key() const { return m_key; }
    QTableWidget *outageTable() const { return m_outages; }
    QTabWidget *tabs() const { return m_tabs; }
    QLabel *stateLabel() const { return m_state; }
    // Its mute and acknowledgement; hidden while it has neither.
    QLabel *holdLabel() const { return m_hold; }
    QLabel *historyNote() const { return m_note; }
    // "No data for this period yet", shown when the range holds nothing.
    QLabel *noDataNote() const { return m_noData; }
    // What the charts were last drawn from.
    const ChartSeries &chartSeries() const { return m_series; }
    static QSize defaultSize() { return QSize(760, 520); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void updateState();
    void fillCharts();
    void fillOutages(const QList<agent::OutagePoint> &outages, const QDateTime &now);

    struct Charts;

    monitor::DeviceKey m_key;
    QString m_name;
    const monitor::DeviceStates &m_states;
    agent::DeviceHistorySource m_source;
    std::function<QDateTime()> m_clock;
    QComboBox *m_range = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_hold = nullptr;
    int m_failCycles = 1;
    QLabel *m_note = nullptr;
    QLabel *m_noData = nullptr;
    ChartSeries m_series;
    QTabWidget *m_tabs = nullptr;
    QTableWidget *m_outages = nullptr;
    Charts *m_charts = nullptr;
};

// "3 d 4 h", "2 h 5 min", "45 min", "30 s": an outage's length as the window shows it.
QString outageLengthText(qint64 seconds);

} // namespace app
