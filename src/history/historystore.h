#pragma once

#include "history/devicequeries.h"
#include "history/historytypes.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <optional>

namespace history {

// The history file: devices, their outages and their echo figures per hour, in SQLite through Qt
// SQL. Synchronous; the object and its connection belong to the thread that uses it.
//
// open() checks the file before anything is written to it: a file from a newer agent is left as it
// is; a damaged one is moved aside and a new file started; a file another process holds locked, a
// read-only file or folder and a full disk make the open fail without moving anything.
//
// Sweeps count into hourly_current; a device's hour moves to hourly once the sweeps have left it
// behind. Hours from the boundary m_currentFrom on are being counted in hourly_current; an hour
// of a device before it is either still waiting there or in hourly, never in both.
class HistoryStore
{
public:
    explicit HistoryStore(const QString &connectionName);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // Creates the folder (owner only) and the file (owner only) when they are missing. A damaged
    // file is renamed to <path>.damaged-<yyyyMMddTHHmmss> (local time), with its -wal and -shm.
    OpenResult open(const QString &path);
    void close();
    bool isOpen() const { return m_open; }
    QString path() const { return m_path; }

    // One transaction per sweep: device rows (name updated), hourly figures, outage changes, holds.
    // On failure nothing of the batch is kept; lastProblem() and lastMessage() say why.
    bool write(const SweepBatch &batch);
    // Removes the hours before the one that holds `before`, the outages that ended before it
    // and the devices that nothing refers to any longer.
    bool prune(const QDateTime &before);

    QList<OpenOutage> openOutages();
    // Every device without an open outage that the history has heard from, in no particular order.
    QList<AnsweringSince> answeringSince();
    // The mutes and acknowledgements in force.
    QList<DeviceHold> holds();
    // Every device's hours from the one that holds `since` on, hours oldest first; the devices in
    // no particular order.
    QList<DeviceHours> hoursSince(const QDateTime &since);
    QList<HourFigures> hours(const DeviceKey &key, const QDateTime &from, const QDateTime &to);
    QList<Outage> outages(const DeviceKey &key, const QDateTime &from, const QDateTime &to);

    // The problem of the last call that failed (None after a call that succeeded).
    OpenResult::Problem lastProblem() const { return m_problem; }
    QString lastMessage() const { return m_message; }

private:
    struct DeviceRow
    {
        qint64 id = 0;
        QString name;
    };

    OpenResult openFile(const QString &path);
    OpenResult inspectAndUpgrade();
    bool prepareStatements();
    bool loadDevices();
    bool loadCurrentFrom();
    bool foldHours(qint64 fromId, qint64 toId, qint64 beforeHour);
    qint64 deviceId(const DeviceKey &key, const QString *name, QHash<DeviceKey, DeviceRow> &changed);
    bool exec(QSqlQuery &query);
    bool fail(OpenResult::Problem problem, const QString &message);
    bool failWith(const QSqlError &error);
    // Clears the last call's problem; false, with the problem set, when no file is open.
    bool ready();
    bool begin();
    bool commit();
    void rollback();

    QString m_connectionName;
    QString m_path;
    QSqlDatabase m_db;
    bool m_open = false;
    OpenResult::Problem m_problem = OpenResult::None;
    QString m_message;

    std::optional<QSqlQuery> m_insertDevice;
    std::optional<QSqlQuery> m_renameDevice;
    std::optional<QSqlQuery> m_addEcho;
    std::optional<QSqlQuery> m_addLateEcho;
    std::optional<QSqlQuery> m_mergeLateEcho;
    std::optional<QSqlQuery> m_foldHours;
    std::optional<QSqlQuery> m_dropFolded;
    std::optional<QSqlQuery> m_openOutage;
    std::optional<QSqlQuery> m_closeOutage;
    std::optional<QSqlQuery> m_reportOutage;
    std::optional<QSqlQuery> m_setHold;
    std::optional<QSqlQuery> m_clearHold;
    DeviceQueries m_deviceQueries;
    QHash<DeviceKey, DeviceRow> m_devices;
    qint64 m_currentFrom = 0;
    std::optional<qint64> m_foldFrom; // the next device id whose complete hours move; none: all moved
    qint64 m_lastDeviceId = 0;
};

} // namespace history
