#pragma once

#include "agent/devicehistorysource.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

namespace history {
class HistoryWriter;
}
namespace metrics {
class MetricsServer;
}
namespace monitor {
class DeviceStates;
class StateFeed;
} // namespace monitor

namespace agent {

// The extras that read the device states: the history file and the metrics endpoint. Each is
// switched on by its setting; one that fails reports once through `report` and the agent's
// monitoring goes on without it. Used by the window and by the headless agent alike.
class AgentServices : public QObject
{
    Q_OBJECT
public:
    using ErrorReport = std::function<void(int number, const QString &text)>;

    // `folder` holds the history file; empty means the user's data folder.
    AgentServices(monitor::DeviceStates &states, monitor::StateFeed &feed, const QString &folder,
                  ErrorReport report, QObject *parent = nullptr);
    ~AgentServices() override;

    // Reads the settings and starts what they switch on.
    void start();

    metrics::MetricsServer *metricsServer() const { return m_metrics.get(); }
    history::HistoryWriter *historyWriter() const { return m_history.get(); }
    // What the device windows read; empty while no history is kept.
    DeviceHistorySource historySource() const;

    // The user's folder of the files the agent writes for itself (made on demand, owner only).
    static QString dataFolder();

private:
    void startHistory();
    void startMetrics();
    void schedulePublish();
    void publishMetrics();

    monitor::DeviceStates &m_states;
    monitor::StateFeed &m_feed;
    QString m_folder;
    ErrorReport m_report;
    std::unique_ptr<metrics::MetricsServer> m_metrics;
    std::unique_ptr<history::HistoryWriter> m_history;
    QString m_historyPath;
    // States change after every sweep and every report; one snapshot per burst of changes.
    QTimer m_publishTimer;
};

} // namespace agent
