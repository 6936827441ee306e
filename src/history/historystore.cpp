#include "history/historystore.h"

#include "config/owneronly.h"

#include "history/historyschema.h"
#include "history/historytime.h"
#include "history/holdquery.h"
#include "history/sqlitefailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>

#include <algorithm>
#include <limits>

namespace history {

namespace {

constexpr auto OwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto OwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Short, so that a file another process keeps locked is reported at once instead of stalling
// the sweeps that wait for the writer.
const auto ConnectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000");

// The complete hours of all devices move to hourly over this many sweeps (with sweeps a minute
// apart, in the first half hour), a sweep moving at least MinFoldSlice devices' hours.
constexpr qint64 FoldSlices = 32;
constexpr qint64 MinFoldSlice = 512;

// The files SQLite keeps beside the database; they belong to it and move with it.
const QStringList CompanionSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                       QStringLiteral("-journal")};

OpenResult failed(OpenResult::Problem problem, const QString &message)
{
    OpenResult result;
    result.ok = false;
    result.problem = problem;
    result.message = message;
    return result;
}

OpenResult failed(const QSqlError &error)
{
    const SqliteFailure failure = SqliteFailure::from(error);
    return failed(failure.problem, failure.message);
}

// Creates the missing folders of `folder` one by one, each readable by its owner only.
bool makeFolders(const QString &folder)
{
    QStringList missing;
    QString existing = QDir::cleanPath(folder);
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            return false;
        missing.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    QDir dir(existing);
    for (const QString &name : std::as_const(missing)) {
        // The mode given to mkdir() is all Linux needs; elsewhere it does not shut out what the
        // parents pass down. On Windows, SQLite's companion files inherit the folder's access list.
        if (!dir.mkdir(name, OwnerOnlyFolder) || !dir.cd(name) || !config::restrictToOwner(dir.path(), true))
            return false;
    }
    return true;
}

// Whether the file can be an SQLite database at all. Checked before SQLite opens it: on closing a
// file that is none, SQLite deletes a log file that lies beside it, which is part of what the
// user may want to look at.
bool looksLikeSqlite(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // SQLite's own open tells what is wrong
    if (file.size() == 0)
        return true;
    static const QByteArray Magic("SQLite format 3\0", 16);
    return file.read(Magic.size()) == Magic;
}

bool moveAside(const QString &path, QString *aside, QString *error)
{
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    QFile file(path);
    if (!file.rename(target)) {
        *error =
            QStringLiteral("the damaged file cannot be moved to '%1': %2").arg(target, file.errorString());
        return false;
    }
    for (const QString &suffix : CompanionSuffixes) {
        QFile companion(path + suffix);
        if (companion.exists() && !companion.rename(target + suffix)) {
            *error = QStringLiteral("'%1' cannot be moved aside: %2")
                         .arg(companion.fileName(), companion.errorString());
            return false;
        }
    }
    *aside = target;
    return true;
}

// The upsert tail that adds figures to an hour already there. min() and max() of SQL give NULL
// when either side is NULL (no answer yet), hence coalesce.
QString mergeHours()
{
    return QStringLiteral("ON CONFLICT(device_id, hour) DO UPDATE SET sent = sent + excluded.sent, "
                          "answered = answered + excluded.answered, "
                          "rtt_min = coalesce(min(rtt_min, excluded.rtt_min), rtt_min, excluded.rtt_min), "
                          "rtt_sum = rtt_sum + excluded.rtt_sum, "
                          "rtt_max = coalesce(max(rtt_max, excluded.rtt_max), rtt_max, excluded.rtt_max)");
}

// One echo into an hour of `table`: device id, hour, round trip (NULL when not answered).
QString addEcho(const QString &table)
{
    // The round trip is bound once and used three times: binding takes much of an echo's time.
    return QStringLiteral("INSERT INTO %1(device_id, hour, sent, answered, rtt_min, rtt_sum, rtt_max) "
                          "SELECT id, hour, 1, rtt IS NOT NULL, rtt, coalesce(rtt, 0), rtt "
                          "FROM (SELECT ? AS id, ? AS hour, ? AS rtt) WHERE true ")
               .arg(table) +
           mergeHours();
}

} // namespace

HistoryStore::HistoryStore(const QString &connectionName) : m_connectionName(connectionName) {}

HistoryStore::~HistoryStore()
{
    close();
}

void HistoryStore::close()
{
    // Every statement must be gone before the connection is removed.
    m_insertDevice.reset();
    m_renameDevice.reset();
    m_addEcho.reset();
    m_addLateEcho.reset();
    m_mergeLateEcho.reset();
    m_foldHours.reset();
    m_dropFolded.reset();
    m_openOutage.reset();
    m_closeOutage.reset();
    m_reportOutage.reset();
    m_setHold.reset();
    m_clearHold.reset();
    m_deviceQueries.clear();
    m_devices.clear();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
    m_open = false;
}

OpenResult HistoryStore::open(const QString &path)
{
    close();
    m_path = QFileInfo(path).absoluteFilePath();
    OpenResult result = openFile(m_path);
    if (result.problem == OpenResult::Damaged && !result.ok) {
        close();
        QString aside;
        QString error;
        if (!moveAside(m_path, &aside, &error))
            result = failed(OpenResult::Unwritable, error);
        else {
            const QString damage = result.message;
            result = openFile(m_path);
            result.movedAsidePath = aside;
            if (result.ok) {
                result.problem = OpenResult::Damaged;
                result.message = damage;
            }
        }
    }
    if (!result.ok)
        close();
    m_problem = result.problem;
    m_message = result.message;
    return result;
}

OpenResult HistoryStore::openFile(const QString &path)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    if (!QFileInfo::exists(folder) && !makeFolders(folder))
        return failed(OpenResult::Unwritable,
                      QStringLiteral("the folder '%1' cannot be created").arg(folder));
    if (file.exists()) {
        if (!file.isFile())
            return failed(OpenResult::Other, QStringLiteral("'%1' is not a file").arg(path));
        if (!file.isWritable())
            return failed(OpenResult::Unwritable, QStringLiteral("the file '%1' is read-only").arg(path));
    }
    // SQLite keeps its write-ahead log beside the file, and a damaged file is moved aside there.
    if (!QFileInfo(folder).isWritable())
        return failed(OpenResult::Unwritable, QStringLiteral("the folder '%1' is read-only").arg(folder));
    if (file.exists() && !looksLikeSqlite(path))
        return failed(OpenResult::Damaged, QStringLiteral("the file is not an SQLite database"));
    if (!file.exists()) {
        QFile created(path);
        if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly, OwnerOnlyFile))
            return failed(
                OpenResult::Unwritable,
                QStringLiteral("the file '%1' cannot be created: %2").arg(path, created.errorString()));
        // Still empty: nothing was readable before this.
        QString why;
        if (!config::restrictToOwner(path, false, &why))
            return failed(OpenResult::Unwritable,
                          QStringLiteral("the file '%1' cannot be made private: %2").arg(path, why));
    }

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(ConnectOptions);
    if (!m_db.open())
        return failed(m_db.lastError());
    return inspectAndUpgrade();
}

OpenResult HistoryStore::inspectAndUpgrade()
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Read before anything is written: damage in the header shows here, a newer format must be
    // left as it is.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return failed(query.lastError());
    const int version = query.value(0).toInt();
    query.finish();
    if (version > HistorySchema::CurrentVersion)
        return failed(OpenResult::TooNew,
                      QStringLiteral("the file has history format %1; this agent knows formats up to %2")
                          .arg(version)
                          .arg(HistorySchema::CurrentVersion));
    if (version < 0)
        return failed(OpenResult::Damaged, QStringLiteral("unknown history format %1").arg(version));
    if (version == 0) {
        if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next())
            return failed(query.lastError());
        if (query.value(0).toInt() > 0)
            return failed(OpenResult::Damaged, QStringLiteral("the file holds other data than a history"));
        query.finish();
    }
    if (!query.exec(QStringLiteral("PRAGMA quick_check")))
        return failed(query.lastError());
    QStringList damage;
    while (query.next()) {
        const QString line = query.value(0).toString();
        if (line != QLatin1String("ok") && damage.size() < 3)
            damage << line;
    }
    if (query.lastError().isValid())
        return failed(query.lastError());
    query.finish();
    if (!damage.isEmpty())
        return failed(OpenResult::Damaged, damage.join(QLatin1String("; ")));

    // The log mode stays with the file; the others hold for this connection. NORMAL is safe with
    // a write-ahead log and spares a sync per sweep (a power cut may lose the last sweeps, never
    // the file); the larger cache holds the hours being counted of a large site; the log, which
    // grows with the largest transaction, is cut back to 16 MiB after each checkpoint.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) ||
        !query.exec(QStringLiteral("PRAGMA synchronous = NORMAL")) ||
        !query.exec(QStringLiteral("PRAGMA cache_size = -8192")) ||
        !query.exec(QStringLiteral("PRAGMA journal_size_limit = 16777216")))
        return failed(query.lastError());
    query.finish();
    // Taking the write lock now tells a locked or read-only file apart before the first sweep.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return failed(query.lastError());
    QSqlError error;
    if (version < HistorySchema::CurrentVersion && !HistorySchema::upgrade(m_db, version, &error)) {
        rollback();
        return failed(error);
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        error = query.lastError();
        rollback();
        return failed(error);
    }

    if (!prepareStatements() || !loadDevices() || !loadCurrentFrom()) {
        OpenResult result = failed(m_problem, m_message);
        // A file that claims our format but lacks our tables is no history of ours.
        if (result.problem == OpenResult::Other)
            result.problem = OpenResult::Damaged;
        return result;
    }
    m_open = true;
    OpenResult result;
    result.ok = true;
    return result;
}

bool HistoryStore::prepareStatements()
{
    const auto prepared = [this](std::optional<QSqlQuery> &slot, const QString &sql) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            return failWith(query.lastError());
        slot.emplace(std::move(query));
        return true;
    };
    if (!prepared(
            m_insertDevice,
            QStringLiteral("INSERT INTO device(address, machno, name) VALUES(?, ?, ?) "
                           "ON CONFLICT(address, machno) DO UPDATE SET name = coalesce(excluded.name, name) "
                           "RETURNING id")) ||
        !prepared(m_renameDevice, QStringLiteral("UPDATE device SET name = ? WHERE id = ?")) ||
        !prepared(m_addEcho, addEcho(QStringLiteral("hourly_current"))) ||
        !prepared(m_addLateEcho, addEcho(QStringLiteral("hourly"))) ||
        !prepared(m_mergeLateEcho,
                  QStringLiteral(
                      "UPDATE hourly_current SET sent = sent + 1, answered = answered + (e.rtt IS NOT NULL), "
                      "rtt_min = coalesce(min(rtt_min, e.rtt), rtt_min, e.rtt), "
                      "rtt_sum = rtt_sum + coalesce(e.rtt, 0), "
                      "rtt_max = coalesce(max(rtt_max, e.rtt), rtt_max, e.rtt) "
                      "FROM (SELECT ? AS rtt) AS e WHERE device_id = ? AND hour = ?")) ||
        !prepared(m_foldHours,
                  QStringLiteral(
                      "INSERT INTO hourly(device_id, hour, sent, answered, rtt_min, rtt_sum, rtt_max) "
                      "SELECT device_id, hour, sent, answered, rtt_min, rtt_sum, rtt_max FROM hourly_current "
                      "WHERE device_id >= ? AND device_id < ? AND hour < ? ") +
                      mergeHours()) ||
        !prepared(m_dropFolded, QStringLiteral("DELETE FROM hourly_current "
                                               "WHERE device_id >= ? AND device_id < ? AND hour < ?")) ||
        // One open outage per device: a repeated Opened keeps the first start.
        !prepared(m_openOutage,
                  QStringLiteral(
                      "INSERT INTO outage(device_id, start, \"end\", reported) SELECT ?, ?, NULL, 0 "
                      "WHERE NOT EXISTS (SELECT 1 FROM outage WHERE device_id = ? AND \"end\" IS NULL)")) ||
        !prepared(m_closeOutage, QStringLiteral("UPDATE outage SET \"end\" = max(start, ?) "
                                                "WHERE device_id = ? AND \"end\" IS NULL")) ||
        !prepared(m_reportOutage,
                  QStringLiteral("UPDATE outage SET reported = 1 WHERE device_id = ? AND \"end\" IS NULL")) ||
        !prepared(m_setHold, QStringLiteral("INSERT OR REPLACE INTO device_hold(address, machno, kind, at, "
                                            "until, set_by, comment) VALUES(?, ?, ?, ?, ?, ?, ?)")) ||
        !prepared(m_clearHold,
                  QStringLiteral("DELETE FROM device_hold WHERE address = ? AND machno = ? AND kind = ?")))
        return false;
    if (!m_deviceQueries.prepare(m_db))
        return failWith(m_deviceQueries.error());
    return true;
}

bool HistoryStore::loadDevices()
{
    m_devices.clear();
    m_lastDeviceId = 0;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, address, machno, name FROM device")))
        return failWith(query.lastError());
    while (query.next()) {
        const DeviceKey key{query.value(1).toString(), qint16(query.value(2).toInt())};
        const qint64 id = query.value(0).toLongLong();
        m_devices.insert(key, DeviceRow{id, query.value(3).toString()});
        m_lastDeviceId = qMax(m_lastDeviceId, id);
    }
    if (query.lastError().isValid())
        return failWith(query.lastError());
    return true;
}

bool HistoryStore::loadCurrentFrom()
{
    // The boundary is not stored. The newest hour being counted is a safe one: every counted hour
    // lies before it. Hours before it that are still in hourly_current are moved from the next
    // sweep on. With no hour being counted, any hour after the last counted one will do.
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT min(hour), max(hour) FROM hourly_current")) || !query.next())
        return failWith(query.lastError());
    m_foldFrom.reset();
    if (!query.isNull(1)) {
        m_currentFrom = query.value(1).toLongLong();
        if (query.value(0).toLongLong() < m_currentFrom)
            m_foldFrom = 0;
        return true;
    }
    query.finish();
    if (!query.exec(QStringLiteral("SELECT max(hour) + 1 FROM hourly")) || !query.next())
        return failWith(query.lastError());
    m_currentFrom = query.isNull(0) ? std::numeric_limits<qint64>::min() : query.value(0).toLongLong();
    return true;
}

bool HistoryStore::foldHours(qint64 fromId, qint64 toId, qint64 beforeHour)
{
    for (QSqlQuery *query : {&*m_foldHours, &*m_dropFolded}) {
        query->bindValue(0, fromId);
        query->bindValue(1, toId);
        query->bindValue(2, beforeHour);
        if (!exec(*query))
            return false;
    }
    return true;
}

bool HistoryStore::fail(OpenResult::Problem problem, const QString &message)
{
    m_problem = problem;
    m_message = message;
    return false;
}

bool HistoryStore::failWith(const QSqlError &error)
{
    const SqliteFailure failure = SqliteFailure::from(error);
    return fail(failure.problem, failure.message);
}

bool HistoryStore::exec(QSqlQuery &query)
{
    if (query.exec())
        return true;
    return failWith(query.lastError());
}

// Transactions by statement rather than QSqlDatabase::transaction() and commit(): those drop
// SQLite's error code, and a full disk mostly shows at the commit.
bool HistoryStore::begin()
{
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("BEGIN")))
        return true;
    return failWith(query.lastError());
}

bool HistoryStore::commit()
{
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("COMMIT")))
        return true;
    const QSqlError error = query.lastError();
    rollback();
    return failWith(error);
}

void HistoryStore::rollback()
{
    // SQLite may have rolled back already (a full disk does that); the error of a second
    // rollback says nothing new.
    QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
}

qint64 HistoryStore::deviceId(const DeviceKey &key, const QString *name, QHash<DeviceKey, DeviceRow> &changed)
{
    std::optional<DeviceRow> known;
    if (const auto it = changed.constFind(key); it != changed.cend())
        known = *it;
    else if (const auto cached = m_devices.constFind(key); cached != m_devices.cend())
        known = *cached;
    if (known) {
        if (name && *name != known->name) {
            QSqlQuery &rename = *m_renameDevice;
            rename.bindValue(0, *name);
            rename.bindValue(1, known->id);
            if (!exec(rename))
                return -1;
            changed.insert(key, DeviceRow{known->id, *name});
        }
        return known->id;
    }
    QSqlQuery &insert = *m_insertDevice;
    insert.bindValue(0, key.address);
    insert.bindValue(1, int(key.machNo));
    insert.bindValue(2, name ? QVariant(*name) : QVariant());
    if (!exec(insert))
        return -1;
    if (!insert.next()) {
        failWith(insert.lastError());
        return -1;
    }
    const qint64 id = insert.value(0).toLongLong();
    insert.finish();
    changed.insert(key, DeviceRow{id, name ? *name : QString()});
    return id;
}

bool HistoryStore::ready()
{
    m_problem = OpenResult::None;
    m_message.clear();
    return m_open || fail(OpenResult::Other, QStringLiteral("the history file is not open"));
}

bool HistoryStore::write(const SweepBatch &batch)
{
    if (!ready() || !begin())
        return false;
    // Devices added or renamed by this batch join the cache only once the batch is committed.
    QHash<DeviceKey, DeviceRow> changed;
    const QDateTime fallback = batch.sweepEnd.isValid() ? batch.sweepEnd : QDateTime::currentDateTimeUtc();
    const auto hourOf = [&fallback](const EchoSample &sample) {
        return timecode::hour(sample.at.isValid() ? sample.at : fallback);
    };
    // Once every echo of a sweep is past an hour, that hour is complete: the boundary moves on,
    // and the complete hours move to hourly a slice of devices per sweep, so that no sweep
    // carries the whole site's hour (each device's newest counted hour is on a page of its own).
    // A sweep that finds the previous move unfinished (sweeps an hour or more apart) finishes it.
    qint64 currentFrom = m_currentFrom;
    std::optional<qint64> foldFrom = m_foldFrom;
    std::optional<qint64> oldest;
    for (const EchoSample &sample : batch.samples) {
        const qint64 hour = hourOf(sample);
        if (hour >= currentFrom && (!oldest || hour < *oldest))
            oldest = hour;
    }
    if (oldest && *oldest > currentFrom) {
        if (foldFrom) {
            if (!foldHours(*foldFrom, std::numeric_limits<qint64>::max(), currentFrom)) {
                rollback();
                return false;
            }
        }
        currentFrom = *oldest;
        foldFrom = 0;
    }
    for (const EchoSample &sample : batch.samples) {
        const qint64 id = deviceId(sample.key, &sample.name, changed);
        if (id < 0) {
            rollback();
            return false;
        }
        const qint64 hour = hourOf(sample);
        const QVariant rtt = sample.answered ? QVariant(qMax(0, sample.roundTripMs)) : QVariant();
        if (hour < currentFrom) {
            // Before the boundary (a complete hour, or the clock was put back): the hour is still
            // waiting in hourly_current or already in hourly, never in both.
            QSqlQuery &merge = *m_mergeLateEcho;
            merge.bindValue(0, rtt);
            merge.bindValue(1, id);
            merge.bindValue(2, hour);
            if (!exec(merge)) {
                rollback();
                return false;
            }
            if (merge.numRowsAffected() > 0)
                continue;
        }
        QSqlQuery &add = hour >= currentFrom ? *m_addEcho : *m_addLateEcho;
        add.bindValue(0, id);
        add.bindValue(1, hour);
        add.bindValue(2, rtt);
        if (!exec(add)) {
            rollback();
            return false;
        }
    }
    qint64 lastId = m_lastDeviceId;
    for (const DeviceRow &row : std::as_const(changed))
        lastId = qMax(lastId, row.id);
    if (foldFrom) {
        const qint64 slice = qMax(MinFoldSlice, (lastId + FoldSlices - 1) / FoldSlices);
        if (!foldHours(*foldFrom, *foldFrom + slice, currentFrom)) {
            rollback();
            return false;
        }
        foldFrom = *foldFrom + slice;
        if (*foldFrom > lastId)
            foldFrom.reset();
    }
    for (const OutageChange &change : batch.changes) {
        const qint64 id = deviceId(change.key, nullptr, changed);
        if (id < 0) {
            rollback();
            return false;
        }
        const qint64 at = timecode::seconds(change.at.isValid() ? change.at : fallback);
        QSqlQuery *query = nullptr;
        switch (change.kind) {
        case OutageChange::Kind::Opened:
            query = &*m_openOutage;
            query->bindValue(0, id);
            query->bindValue(1, at);
            query->bindValue(2, id);
            break;
        case OutageChange::Kind::Closed:
            query = &*m_closeOutage;
            query->bindValue(0, at);
            query->bindValue(1, id);
            break;
        case OutageChange::Kind::Reported:
            query = &*m_reportOutage;
            query->bindValue(0, id);
            break;
        }
        if (!exec(*query)) {
            rollback();
            return false;
        }
    }
    for (const DeviceHold &hold : batch.holds) {
        QSqlQuery &query = hold.set ? *m_setHold : *m_clearHold;
        query.bindValue(0, hold.key.address);
        query.bindValue(1, hold.key.machNo);
        query.bindValue(2, int(hold.kind));
        if (hold.set) {
            query.bindValue(3, hold.at.isValid() ? QVariant(timecode::seconds(hold.at)) : QVariant());
            query.bindValue(4, hold.until.isValid() ? QVariant(timecode::seconds(hold.until)) : QVariant());
            query.bindValue(5, hold.by);
            query.bindValue(6, hold.comment);
        }
        if (!exec(query)) {
            rollback();
            return false;
        }
    }
    if (!commit())
        return false;
    // The first sweep adds every device: its rows become the cache rather than a second copy of a
    // big site's devices beside it.
    if (m_devices.isEmpty()) {
        m_devices = std::move(changed);
    } else {
        for (auto it = changed.cbegin(); it != changed.cend(); ++it)
            m_devices.insert(it.key(), it.value());
    }
    m_currentFrom = currentFrom;
    m_foldFrom = foldFrom;
    m_lastDeviceId = lastId;
    return true;
}

bool HistoryStore::prune(const QDateTime &before)
{
    if (!ready() || !begin())
        return false;
    QSqlQuery query(m_db);
    // Device by device, so that each one is a seek to its oldest hours, not a pass over the table.
    const bool ok =
        query.prepare(QStringLiteral("DELETE FROM hourly WHERE device_id IN (SELECT id FROM device) "
                                     "AND hour < ?")) &&
        (query.bindValue(0, timecode::hour(before)), query.exec()) &&
        query.prepare(QStringLiteral("DELETE FROM hourly_current WHERE hour < ?")) &&
        (query.bindValue(0, timecode::hour(before)), query.exec()) &&
        query.prepare(QStringLiteral("DELETE FROM outage WHERE \"end\" IS NOT NULL AND \"end\" < ?")) &&
        (query.bindValue(0, timecode::seconds(before)), query.exec()) &&
        query.exec(QStringLiteral(
            "DELETE FROM device WHERE NOT EXISTS (SELECT 1 FROM hourly h WHERE h.device_id = device.id) "
            "AND NOT EXISTS (SELECT 1 FROM hourly_current c WHERE c.device_id = device.id) "
            "AND NOT EXISTS (SELECT 1 FROM outage o WHERE o.device_id = device.id)"));
    if (!ok) {
        const QSqlError error = query.lastError();
        rollback();
        return failWith(error);
    }
    if (!commit())
        return false;
    return loadDevices();
}

QList<OpenOutage> HistoryStore::openOutages()
{
    QList<OpenOutage> result;
    if (!ready())
        return result;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("SELECT d.address, d.machno, o.start, o.reported FROM outage o "
                           "JOIN device d ON d.id = o.device_id WHERE o.\"end\" IS NULL ORDER BY o.start"))) {
        failWith(query.lastError());
        return result;
    }
    while (query.next()) {
        result.append(OpenOutage{DeviceKey{query.value(0).toString(), qint16(query.value(1).toInt())},
                                 timecode::fromSeconds(query.value(2).toLongLong()),
                                 query.value(3).toInt() != 0});
    }
    if (query.lastError().isValid()) {
        failWith(query.lastError());
        result.clear();
    }
    return result;
}

QList<AnsweringSince> HistoryStore::answeringSince()
{
    QList<AnsweringSince> result;
    if (!ready())
        return result;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("SELECT d.address, d.machno, "
                           "(SELECT MAX(o.\"end\") FROM outage o WHERE o.device_id = d.id), "
                           "(SELECT MIN(hour) FROM hourly h WHERE h.device_id = d.id), "
                           "(SELECT MIN(hour) FROM hourly_current c WHERE c.device_id = d.id) "
                           "FROM device d WHERE NOT EXISTS "
                           "(SELECT 1 FROM outage o WHERE o.device_id = d.id AND o.\"end\" IS NULL)"))) {
        failWith(query.lastError());
        return result;
    }
    while (query.next()) {
        const DeviceKey key{query.value(0).toString(), qint16(query.value(1).toInt())};
        if (!query.value(2).isNull()) {
            result.append({key, timecode::fromSeconds(query.value(2).toLongLong()), false});
            continue;
        }
        // The hours may be in one table only, or in both.
        std::optional<qint64> first;
        for (int column : {3, 4})
            if (!query.value(column).isNull())
                first = std::min(first.value_or(query.value(column).toLongLong()),
                                 query.value(column).toLongLong());
        if (first)
            result.append({key, timecode::fromHour(*first), true});
    }
    if (query.lastError().isValid()) {
        failWith(query.lastError());
        result.clear();
    }
    return result;
}

QList<DeviceHold> HistoryStore::holds()
{
    if (!ready())
        return {};
    QSqlError error;
    QList<DeviceHold> result = readHolds(m_db, &error);
    if (error.isValid())
        failWith(error);
    return result;
}

QList<DeviceHours> HistoryStore::hoursSince(const QDateTime &since)
{
    QList<DeviceHours> result;
    if (!ready())
        return result;
    QHash<qint64, DeviceKey> keys;
    keys.reserve(m_devices.size());
    for (auto it = m_devices.cbegin(); it != m_devices.cend(); ++it)
        keys.insert(it.value().id, it.key());

    // Integers only: the device's key is looked up once per device, not converted per row. A
    // device's hours in hourly_current come after its hours in hourly, but for echoes from a clock
    // that was put back; those devices are sorted at the end.
    QHash<qint64, qsizetype> positions;
    QSet<qsizetype> unsorted;
    for (const QString &table : {QStringLiteral("hourly"), QStringLiteral("hourly_current")}) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.prepare(
                QStringLiteral("SELECT d.id, h.hour, h.sent, h.answered, h.rtt_min, h.rtt_sum, h.rtt_max "
                               "FROM device d CROSS JOIN %1 h ON h.device_id = d.id WHERE h.hour >= ? "
                               "ORDER BY d.id, h.hour")
                    .arg(table))) {
            failWith(query.lastError());
            return {};
        }
        query.bindValue(0, timecode::hour(since));
        if (!query.exec()) {
            failWith(query.lastError());
            return {};
        }
        qint64 current = -1;
        qsizetype position = -1;
        while (query.next()) {
            const qint64 id = query.value(0).toLongLong();
            if (id != current) {
                current = id;
                position = positions.value(id, -1);
                if (position < 0) {
                    position = result.size();
                    positions.insert(id, position);
                    result.append(DeviceHours{keys.value(id), {}});
                }
            }
            QList<HourFigures> &hours = result[position].hours;
            const HourFigures figures = DeviceQueries::hourFigures(query, 1);
            if (!hours.isEmpty() && hours.last().hourStart >= figures.hourStart)
                unsorted.insert(position);
            hours.append(figures);
        }
        if (query.lastError().isValid()) {
            failWith(query.lastError());
            return {};
        }
    }
    for (const qsizetype position : std::as_const(unsorted)) {
        QList<HourFigures> &hours = result[position].hours;
        std::sort(hours.begin(), hours.end(),
                  [](const HourFigures &a, const HourFigures &b) { return a.hourStart < b.hourStart; });
    }
    return result;
}

QList<HourFigures> HistoryStore::hours(const DeviceKey &key, const QDateTime &from, const QDateTime &to)
{
    m_problem = OpenResult::None;
    m_message.clear();
    const QList<HourFigures> result = m_deviceQueries.hours(key, from, to);
    if (m_deviceQueries.error().isValid())
        failWith(m_deviceQueries.error());
    return result;
}

QList<Outage> HistoryStore::outages(const DeviceKey &key, const QDateTime &from, const QDateTime &to)
{
    m_problem = OpenResult::None;
    m_message.clear();
    const QList<Outage> result = m_deviceQueries.outages(key, from, to);
    if (m_deviceQueries.error().isValid())
        failWith(m_deviceQueries.error());
    return result;
}

} // namespace history
