#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include "monitor/hourlycounts.h"
#include "monitor/optionalbox.h"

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

// A device left out of failure reports for a while. Set by a person; probing and logging go on.
struct DeviceMute
{
    QDateTime until; // invalid: until the device answers again
    QDateTime at;    // when it was set
    QString by;      // who set it
    QString comment;
};

// A person has seen a device's outage: no further failure mail until the device answers again.
struct DeviceAcknowledgement
{
    QDateTime at;
    QString by;
    QString comment;
};

// What the agent knows of one device.
struct DeviceState
{
    DeviceKey key;
    QString name;
    DeviceStatus status = DeviceStatus::Unknown;
    // When the current status began. Unknown devices have none.
    QDateTime since;
    // `since` is when the history began rather than the end of an outage: the history knows of
    // none, so the device may have answered for longer.
    bool sinceHistoryBegan = false;
    // From the history of an earlier run, for a device not probed yet: since when it has been
    // answering. Taken as `since` when the first sweep finds it answering, so a restart does not
    // pass for the start of the answering spell.
    QDateTime restoredAnsweringSince;
    bool restoredSinceHistoryBegan = false;
    // Round trip of the last answer, and when it came.
    std::optional<quint32> lastRoundTripMs;
    QDateTime lastAnswer;
    int failuresInRow = 0;
    // The current outage has been mailed to at least one recipient.
    bool outageReported = false;
    // The line the device was last logged with.
    QString lastLine;
    // Silent and behind a break in its path, as the last trace found it: where the path ends
    // ("the path ends after 198.18.0.5 (hop 3)"). Empty when the device is silent itself, answers,
    // or no trace followed its last sweep.
    QString pathBreak;
    // A sweep of this run has probed the device: what the history remembers no longer applies.
    bool probed = false;
    // Few devices are muted or acknowledged at a time: kept out of line.
    OptionalBox<DeviceMute> mute;
    OptionalBox<DeviceAcknowledgement> acknowledgement;
    HourlyCounts hours;

    // One echo within the clock hour `hour` (hours since the epoch).
    void count(qint64 hour, bool answered);
    // Share of echoes answered within the 24 hours before `now`, in percent; none without echoes.
    std::optional<double> availability24h(const QDateTime &now) const;
};

} // namespace monitor
