#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace metrics {

// What one device looked like when the snapshot was taken.
struct DeviceMetrics
{
    QString address;
    QString name;
    qint16 machNo = 0;
    // Unknown: not probed yet since the table was loaded; such devices are left out of the
    // per-device series, so a fresh start does not look like an outage.
    enum class State { Unknown, Answering, Silent } state = State::Unknown;
    std::optional<double> rttSeconds;     // round trip of the last answer
    std::optional<QDateTime> lastAnswer;  // time of the last answer
    std::optional<QDateTime> silentSince; // start of the current outage (Silent only)
    bool muted = false;
    bool acknowledged = false;
    // Silent behind a break in its path (the outage summary's trace), not silent itself.
    bool unreachable = false;
};

// An immutable picture of the agent, built on the GUI thread and handed to the metrics server,
// which renders it whenever it is scraped.
struct MetricsSnapshot
{
    std::vector<DeviceMetrics> devices;
    std::optional<double> sweepDurationSeconds; // of the last completed sweep
    std::optional<QDateTime> sweepEnd;
    quint64 cyclesTotal = 0;
    quint64 deviceLoadFailuresTotal = 0;
    quint64 mailsSentTotal = 0;
    quint64 mailFailuresTotal = 0;
    std::optional<qint64> outboxMessages; // absent until the agent has an outbox
    QString version;
};

} // namespace metrics
