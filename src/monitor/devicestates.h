#pragma once

#include "monitor/allclear.h"
#include "monitor/devicestate.h"
#include "monitor/outagegroup.h"
#include "probe/devicesweep.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <array>
#include <memory>
#include <vector>

namespace inventory {
struct DeviceTable;
}

namespace monitor {

// A change of a device's outage, as the history keeps it.
struct OutageChange
{
    enum class Kind { Opened, Closed, Reported };
    DeviceKey key;
    Kind kind = Kind::Opened;
    QDateTime at;
};

// What one sweep changed: every device's result and the outages that began, ended or were mailed.
struct SweepRecord
{
    QDateTime start;
    QDateTime end;
    // Shared with the sweep and whoever else keeps them: they never change.
    std::shared_ptr<const std::vector<probe::DeviceSweep::Outcome>> outcomes;
    QList<OutageChange> changes;
};

// An outage that was still open when the agent last ran.
struct RestoredOutage
{
    DeviceKey key;
    QDateTime start;
    bool reported = false;
};

// A device that was answering when the agent last ran: since the end of its last outage, or since
// its history began when it had none.
struct RestoredAnswering
{
    DeviceKey key;
    QDateTime since;
    bool historyBegan = false;
};

// The one place that knows each device's state. The sweeps feed it; the window, the mails, the
// history and the metrics read it.
//
// It lists the devices of the table as last loaded, in table order, one row per identity (a
// second entry with the same address and machine number shares the first one's row). A device
// that leaves the table keeps its state while the agent runs, so it comes back as it was when the
// table holds it again; a device moved to another address is a new device.
class DeviceStates : public QObject
{
    Q_OBJECT
public:
    explicit DeviceStates(QObject *parent = nullptr);

    // The devices of a freshly loaded table.
    void setTable(const inventory::DeviceTable &table);
    // The results of a complete sweep that started at `start`.
    void applySweep(const std::vector<probe::DeviceSweep::Outcome> &outcomes, const QDateTime &start,
                    const QDateTime &end);
    // The same for outcomes that are kept as they are (a complete sweep's finishedOutcomes()).
    void applySweep(std::shared_ptr<const std::vector<probe::DeviceSweep::Outcome>> outcomes,
                    const QDateTime &start, const QDateTime &end);
    // The traces that followed the last sweep: its silent devices in a subnet whose path ends before
    // the traced device are unreachable (DeviceState::pathBreak). The next sweep clears it.
    void applyOutageGroups(const QList<OutageGroup> &groups);
    int unreachableCount() const;
    // The report `report` (lines separated by CR LF) was mailed to at least one recipient: the
    // outages of the devices last logged with one of its lines count as reported.
    void markReported(const QString &report, const QDateTime &at);
    // What the history remembers from an earlier run: open outages, hourly counts and since when
    // the others answer. Devices not probed yet in this run take it, now or when a table first
    // lists them.
    void restore(const QList<RestoredOutage> &outages, const QHash<DeviceKey, QList<HourCount>> &hours,
                 const QList<RestoredAnswering> &answering = {});

    // Mutes and acknowledgements. False when the table does not list the device, or (for an
    // acknowledgement) when it is not silent. Each change is told through holdChanged().
    bool setMute(const DeviceKey &key, const DeviceMute &mute);
    bool clearMute(const DeviceKey &key);
    bool acknowledge(const DeviceKey &key, const DeviceAcknowledgement &acknowledgement);
    // Ends the timed mutes whose end has come.
    void expireMutes(const QDateTime &now);
    // Mutes and acknowledgements kept from an earlier run; an acknowledgement of a device that
    // answers by now is dropped at its first sweep.
    void restoreHolds(const QHash<DeviceKey, DeviceMute> &mutes,
                      const QHash<DeviceKey, DeviceAcknowledgement> &acknowledgements);

    // While on, every sweep notes the devices that answer again after a reported outage, for the
    // all-clear.
    void setCollectRecoveries(bool on);
    // The devices noted since the last call, in table order; one that is silent again is left out
    // (its new outage is the news).
    QList<Recovery> takeRecoveries();

    const std::vector<DeviceState> &devices() const { return m_rows; }
    const DeviceState *find(const DeviceKey &key) const;
    int count(DeviceStatus status) const;
    QDateTime lastSweepStart() const { return m_lastSweepStart; }
    QDateTime lastSweepEnd() const { return m_lastSweepEnd; }

signals:
    // The table was replaced (rows may have come, gone or moved).
    void tableChanged();
    // States changed in place after a sweep, a report or a reload of the same devices (renames
    // included); the rows stay as they were.
    void statesChanged();
    // A sweep has been applied; for the history.
    void sweepRecorded(const monitor::SweepRecord &record);
    // Outages were marked reported; for the history.
    void outagesReported(const QList<monitor::OutageChange> &changes);
    // A device's mute or acknowledgement was set or ended; for the history.
    void holdChanged(const monitor::DeviceKey &key);

private:
    // Hands what the history remembers to the rows not probed yet; false when nothing waits.
    bool applyRestored();
    DeviceState *findListed(const DeviceKey &key);
    void recount();

    std::vector<DeviceState> m_rows;
    QHash<DeviceKey, qsizetype> m_index;
    // Devices that left the table, kept for their return.
    QHash<DeviceKey, DeviceState> m_retired;
    // Restored from the history and not yet taken by a device of the table.
    QHash<DeviceKey, RestoredOutage> m_pendingOutages;
    QHash<DeviceKey, QList<HourCount>> m_pendingHours;
    QHash<DeviceKey, RestoredAnswering> m_pendingAnswering;
    QHash<DeviceKey, DeviceMute> m_pendingMutes;
    QHash<DeviceKey, DeviceAcknowledgement> m_pendingAcknowledgements;
    QDateTime m_lastSweepStart;
    QDateTime m_lastSweepEnd;
    // Rows per status, kept up to date as statuses change: the window and the tray ask after
    // every change.
    std::array<int, 3> m_counts{};
    bool m_collectRecoveries = false;
    QHash<DeviceKey, Recovery> m_recoveries;
};

} // namespace monitor

// A big outage opens and reports tens of thousands of outages at once: their lists grow by moving
// memory, not element by element.
Q_DECLARE_TYPEINFO(monitor::OutageChange, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(monitor::SweepRecord)
