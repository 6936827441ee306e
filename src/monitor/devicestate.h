#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

namespace monitor {

// A device's identity: the same address and machine number are the same device across reloads,
// renames and restarts.
struct DeviceKey
{
    QString address;
    qint16 machNo = 0;

    friend bool operator==(const DeviceKey &a, const DeviceKey &b)
    {
        return a.machNo == b.machNo && a.address == b.address;
    }
};

inline size_t qHash(const DeviceKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.address, key.machNo);
}

enum class DeviceStatus { Unknown, Answering, Silent };

// Echoes sent and answered within one clock hour (UTC).
struct HourCount
{
    qint64 hour = -1; // hours since the epoch
    quint32 sent = 0;
    quint32 answered = 0;
};

// What the agent knows of one device.
struct DeviceState
{
    DeviceKey key;
    QString name;
    DeviceStatus status = DeviceStatus::Unknown;
    // When the current status began. Unknown devices have none.
    QDateTime since;
    // Round trip of the last answer, and when it came.
    std::optional<quint32> lastRoundTripMs;
    QDateTime lastAnswer;
    int failuresInRow = 0;
    // The current outage has been mailed to at least one recipient.
    bool outageReported = false;
    // The line the device was last logged with.
    QString lastLine;
    // The last 24 clock hours, slot = hour % 24.
    std::array<HourCount, 24> hours{};

    // One echo within the clock hour `hour` (hours since the epoch).
    void count(qint64 hour, bool answered);
    // Share of echoes answered within the 24 hours before `now`, in percent; none without echoes.
    std::optional<double> availability24h(const QDateTime &now) const;
};

} // namespace monitor
