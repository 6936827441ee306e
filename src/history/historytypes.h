#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>

namespace history {

// A device's identity. The same address with another MachNo is another device; the name is not
// part of it, so a renamed device keeps its history.
struct DeviceKey
{
    QString address;
    qint16 machNo = 0;

    friend bool operator==(const DeviceKey &a, const DeviceKey &b)
    {
        return a.machNo == b.machNo && a.address == b.address;
    }
    friend bool operator!=(const DeviceKey &a, const DeviceKey &b) { return !(a == b); }
    friend size_t qHash(const DeviceKey &key, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, key.address, key.machNo);
    }
};

// One echo of one sweep.
struct EchoSample
{
    DeviceKey key;
    QString name;
    bool answered = false;
    qint32 roundTripMs = 0;
    QDateTime at;
};

// Opened: the device went silent at `at`; Closed: it answered again at `at`; Reported: its open
// outage was mailed.
struct OutageChange
{
    enum class Kind { Opened, Closed, Reported };
    DeviceKey key;
    Kind kind = Kind::Opened;
    QDateTime at;
};

// A device's mute or acknowledgement, kept across restarts. A hold that is not `set` has ended
// and is removed.
struct DeviceHold
{
    enum class Kind { Mute = 1, Acknowledgement = 2 };
    DeviceKey key;
    Kind kind = Kind::Mute;
    bool set = true;
    QDateTime at;
    QDateTime until; // mutes only; invalid: until the device answers
    QString by;
    QString comment;

    friend bool operator==(const DeviceHold &, const DeviceHold &) = default;
};

// Everything one sweep adds to the history; written in one transaction.
struct SweepBatch
{
    QDateTime sweepEnd;
    QList<EchoSample> samples;
    QList<OutageChange> changes;
    QList<DeviceHold> holds;
};

struct OpenOutage
{
    DeviceKey key;
    QDateTime start;
    bool reported = false;

    friend bool operator==(const OpenOutage &, const OpenOutage &) = default;
};

// A device with no open outage: answering since the end of its last outage, or, when the history
// holds none, since its first hour in the history (historyBegan).
struct AnsweringSince
{
    DeviceKey key;
    QDateTime since;
    bool historyBegan = false;

    friend bool operator==(const AnsweringSince &, const AnsweringSince &) = default;
};

// One device's echoes within one clock hour (UTC). The round trip figures cover the answered
// echoes only and are 0 when none was answered.
struct HourFigures
{
    QDateTime hourStart;
    int sent = 0;
    int answered = 0;
    int rttMinMs = 0;
    int rttAvgMs = 0;
    int rttMaxMs = 0;

    friend bool operator==(const HourFigures &, const HourFigures &) = default;
};

struct Outage
{
    QDateTime start;
    QDateTime end; // null while the outage is still open
    bool reported = false;

    friend bool operator==(const Outage &, const Outage &) = default;
};

// The hours of one device, for seeding the in-memory availability at start.
struct DeviceHours
{
    DeviceKey key;
    QList<HourFigures> hours;
};

// The outcome of opening a history file. A damaged file is moved aside and a new one started:
// ok is then true, and problem and movedAsidePath say what happened so that the user can be told.
struct OpenResult
{
    enum Problem { None, Damaged, Locked, Unwritable, DiskFull, TooNew, Other };

    bool ok = false;
    Problem problem = None;
    QString message;
    QString movedAsidePath;
};

} // namespace history

// Written by the tens of thousands in a big outage: a list of them grows by moving memory.
Q_DECLARE_TYPEINFO(history::OutageChange, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(history::SweepBatch)
Q_DECLARE_METATYPE(history::OpenOutage)
Q_DECLARE_METATYPE(history::DeviceHours)
Q_DECLARE_METATYPE(history::AnsweringSince)
Q_DECLARE_METATYPE(history::DeviceHold)
