#pragma once

#include <QObject>

#include <optional>

namespace inventory {
class DeviceLoader;
struct DeviceTable;
} // namespace inventory
namespace notify {
class MailSender;
}
namespace probe {
class DeviceSweep;
}

namespace monitor {

class DeviceStates;
class ScanCycle;

// Running totals of the agent's work since it started.
struct AgentCounters
{
    quint64 cycles = 0;
    quint64 loadFailures = 0;
    quint64 mailsSent = 0;
    quint64 mailFailures = 0;
    // Messages waiting in the mail sender's outbox; none while it has not said (no outbox).
    std::optional<qint64> outboxMessages;
};

// Feeds the device states from the parts that learn about devices: every load that succeeds
// replaces the table, every sweep that ends complete (a cycle's or a Ping Device click's) updates
// the states, and a failure report that reached a recipient marks the outages it names.
class StateFeed : public QObject
{
    Q_OBJECT
public:
    StateFeed(DeviceStates &states, const inventory::DeviceTable &table, inventory::DeviceLoader &loader,
              probe::DeviceSweep &sweep, notify::MailSender &mail, ScanCycle &cycle,
              QObject *parent = nullptr);

    const AgentCounters &counters() const { return m_counters; }

signals:
    void countersChanged();

private:
    AgentCounters m_counters;
};

} // namespace monitor
