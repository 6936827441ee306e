#include "monitor/devicestates.h"

#include "inventory/devicetable.h"
#include "probe/inetaddr.h"

#include <QtEndian>

#include <algorithm>

namespace monitor {

DeviceStates::DeviceStates(QObject *parent) : QObject(parent)
{
    // Lets signals carry these types through queued connections, where Qt stores a copy of each
    // argument.
    qRegisterMetaType<monitor::SweepRecord>();
    qRegisterMetaType<QList<monitor::OutageChange>>();
}

void DeviceStates::setTable(const inventory::DeviceTable &table)
{
    const qsizetype count = table.Devices.size();

    // Every cycle reloads the table, and nearly always it lists the same devices in the same
    // order: then only the names may have changed, and the rows stay as they are.
    if (count == qsizetype(m_rows.size())) {
        bool same = true;
        // One pass: a row that is the device of its table entry takes the entry's name (when the
        // tables differ after all, the rows are rebuilt and named from the table once more).
        for (qsizetype i = 0; i < count && same; ++i) {
            const inventory::DeviceEntry &entry = table.Devices.at(i);
            DeviceState &row = m_rows[size_t(i)];
            same = row.key.machNo == entry.MachNo && row.key.address == entry.Address;
            if (same)
                row.name = entry.Name;
        }
        if (same) {
            // The statuses can change here just through restored outages, so the tally is rebuilt
            // only if something was pending.
            if (applyRestored())
                recount();
            emit statesChanged();
            return;
        }
    }

    std::vector<DeviceState> rows;
    rows.reserve(size_t(count));
    // Marks the rows moved into the new list; the others are retired below.
    std::vector<bool> taken(m_rows.size(), false);
    // The new rows' index, built as they are listed; it also finds a second entry of a device.
    QHash<DeviceKey, qsizetype> index;
    index.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const inventory::DeviceEntry &entry = table.Devices.at(i);
        DeviceKey key{entry.Address, entry.MachNo};
        // The first entry of a device sets its place and name, so there can be fewer rows than
        // table entries. It also ensures that no old row is moved from twice.
        if (index.contains(key))
            continue;
        index.insert(key, qsizetype(rows.size()));
        DeviceState &state = rows.emplace_back();
        if (auto it = m_index.constFind(key); it != m_index.constEnd()) {
            state = std::move(m_rows[size_t(it.value())]);
            taken[size_t(it.value())] = true;
        } else if (auto old = m_retired.find(key); old != m_retired.end()) {
            state = std::move(old.value());
            // A device is either listed or retired: left in both, its state would exist twice and
            // drift apart.
            m_retired.erase(old);
        } else {
            state.key = std::move(key);
        }
        state.name = entry.Name;
    }
    // Devices gone from the table keep their outage, holds and counts, in case they return or a
    // sweep begun with the old table still reports them.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (!taken[i])
            m_retired.insert(m_rows[i].key, std::move(m_rows[i]));
    // The new rows must be in place first: applyRestored() and recount() work on m_rows.
    m_rows = std::move(rows);
    m_index = std::move(index);
    applyRestored();
    recount();
    // Rows may have moved, appeared or gone, which statesChanged() does not tell.
    emit tableChanged();
}

void DeviceStates::applySweep(const std::vector<probe::DeviceSweep::Outcome> &outcomes,
                              const QDateTime &start, const QDateTime &end)
{
    // Copies the outcomes once; a caller that already shares them avoids this with the other
    // overload.
    applySweep(std::make_shared<const std::vector<probe::DeviceSweep::Outcome>>(outcomes), start, end);
}

void DeviceStates::applySweep(std::shared_ptr<const std::vector<probe::DeviceSweep::Outcome>> shared,
                              const QDateTime &start, const QDateTime &end)
{
    // A null pointer counts as a sweep without outcomes: the times are still kept and the record
    // is still sent.
    if (!shared)
        shared = std::make_shared<const std::vector<probe::DeviceSweep::Outcome>>();
    // The reference stays good after the move below, because the record then owns the same vector.
    const std::vector<probe::DeviceSweep::Outcome> &outcomes = *shared;
    SweepRecord record;
    record.start = start;
    record.end = end;
    record.outcomes = std::move(shared);
    // A sweep's echoes count in the hour it started: converting every stamp from local time would
    // cost more than the rest of the update.
    const qint64 hour = start.toSecsSinceEpoch() / 3600;
    // Collected here and announced after the loop, so that no receiver runs while the rows are
    // half updated.
    QList<DeviceKey> endedHolds;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const probe::DeviceSweep::Outcome &outcome = outcomes[i];
        DeviceState *state = nullptr;
        bool listed = true;
        // The sweep usually runs over the table the rows were made from, in the same order.
        if (i < m_rows.size() && m_rows[i].key.machNo == outcome.machNo &&
            m_rows[i].key.address == outcome.address) {
            state = &m_rows[i];
        } else {
            const DeviceKey key{outcome.address, outcome.machNo};
            if (auto it = m_index.constFind(key); it != m_index.constEnd()) {
                state = &m_rows[size_t(it.value())];
            } else if (auto old = m_retired.find(key); old != m_retired.end()) {
                state = &old.value();
                // A retired device is kept up to date but is not part of m_counts, which covers
                // the rows alone.
                listed = false;
            } else {
                continue; // swept from a table that is gone and never held it
            }
        }
        // Kept for the tally, which is adjusted once the new status is known.
        const DeviceStatus before = state->status;
        const DeviceKey &key = state->key;
        bool holdEnded = false;
        state->probed = true;
        state->count(hour, outcome.answered);
        state->lastLine = outcome.line;
        // A trace of this sweep, if any, comes after it.
        state->pathBreak.clear();
        if (outcome.answered) {
            // Must come before the updates below: the recovery needs the outage's start and its
            // reported mark, and both are overwritten there.
            if (state->status == DeviceStatus::Silent) {
                record.changes.append(OutageChange{key, OutageChange::Kind::Closed, outcome.stamp});
                if (m_collectRecoveries && state->outageReported)
                    m_recoveries.insert(key, Recovery{key, outcome.line, state->since, outcome.stamp});
            }
            // An answering device keeps its start: answering since 10:00 and answering again at
            // 10:05, it still says 10:00.
            if (state->status != DeviceStatus::Answering) {
                // Only a device not yet seen in this run may carry its spell over from the history.
                const bool carried =
                    state->status == DeviceStatus::Unknown && state->restoredAnsweringSince.isValid();
                state->status = DeviceStatus::Answering;
                // If the history says Monday 08:00 and the first sweep answers on Tuesday at
                // 09:00, the spell starts on Monday. After an outage it starts with this answer.
                state->since = carried ? state->restoredAnsweringSince : outcome.stamp;
                state->sinceHistoryBegan = carried && state->restoredSinceHistoryBegan;
            }
            state->lastRoundTripMs = outcome.roundTripMs;
            state->lastAnswer = outcome.stamp;
            state->failuresInRow = 0;
            // Cleared so that the next outage has to be mailed, and told as recovered, on its own.
            state->outageReported = false;
            // Both end by themselves once the device is back.
            if (state->acknowledgement) {
                state->acknowledgement.reset();
                holdEnded = true;
            }
            // A mute with an end time outlasts the answer; expireMutes() ends that one.
            if (state->mute && !state->mute->until.isValid()) {
                state->mute.reset();
                holdEnded = true;
            }
        } else {
            // An outage restored from the history is already Silent, so it keeps its start and
            // reported mark and opens no second outage.
            if (state->status != DeviceStatus::Silent) {
                state->status = DeviceStatus::Silent;
                state->since = outcome.stamp;
                state->sinceHistoryBegan = false;
                state->outageReported = false;
                record.changes.append(OutageChange{key, OutageChange::Kind::Opened, outcome.stamp});
            }
            // AlertGate compares this with its fail cycles: with 3, the third silent sweep in a
            // row is the first that may be reported.
            ++state->failuresInRow;
        }
        // Seen in this run: from now on the sweeps say since when it answers.
        state->restoredAnsweringSince = QDateTime();
        // Moves one device between two tallies, which spares a recount of all rows per sweep.
        if (listed && state->status != before) {
            --m_counts[size_t(before)];
            ++m_counts[size_t(state->status)];
        }
        if (holdEnded)
            endedHolds.append(key);
    }
    m_lastSweepStart = start;
    m_lastSweepEnd = end;
    emit statesChanged();
    emit sweepRecorded(record);
    for (const DeviceKey &key : std::as_const(endedHolds))
        emit holdChanged(key);
}

DeviceState *DeviceStates::findListed(const DeviceKey &key)
{
    // The pointer leads into m_rows and holds until setTable() rebuilds them. Retired devices are
    // not found, so they cannot be muted or acknowledged.
    auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? nullptr : &m_rows[size_t(it.value())];
}

bool DeviceStates::setMute(const DeviceKey &key, const DeviceMute &mute)
{
    DeviceState *state = findListed(key);
    if (!state)
        return false;
    // Replaces an earlier mute, whatever the device's status.
    state->mute = mute;
    emit statesChanged();
    emit holdChanged(key);
    return true;
}

bool DeviceStates::clearMute(const DeviceKey &key)
{
    DeviceState *state = findListed(key);
    if (!state)
        return false;
    // A listed device without a mute still returns true, but nothing is signalled as nothing
    // changed.
    if (state->mute) {
        state->mute.reset();
        emit statesChanged();
        emit holdChanged(key);
    }
    return true;
}

bool DeviceStates::acknowledge(const DeviceKey &key, const DeviceAcknowledgement &acknowledgement)
{
    DeviceState *state = findListed(key);
    // An acknowledgement belongs to a running outage, and applySweep() drops it with the next
    // answer; without an outage there is nothing to acknowledge.
    if (!state || state->status != DeviceStatus::Silent)
        return false;
    state->acknowledgement = acknowledgement;
    emit statesChanged();
    emit holdChanged(key);
    return true;
}

void DeviceStates::expireMutes(const QDateTime &now)
{
    QList<DeviceKey> ended;
    for (DeviceState &state : m_rows) {
        // The end itself is no longer muted: a mute until 12:00 is over at 12:00 sharp. One
        // without an end time is left to applySweep().
        if (state.mute && state.mute->until.isValid() && state.mute->until <= now) {
            state.mute.reset();
            ended.append(state.key);
        }
    }
    if (ended.isEmpty())
        return;
    emit statesChanged();
    for (const DeviceKey &key : std::as_const(ended))
        emit holdChanged(key);
}

void DeviceStates::restoreHolds(const QHash<DeviceKey, DeviceMute> &mutes,
                                const QHash<DeviceKey, DeviceAcknowledgement> &acknowledgements)
{
    for (auto it = mutes.cbegin(); it != mutes.cend(); ++it)
        m_pendingMutes.insert(it.key(), it.value());
    for (auto it = acknowledgements.cbegin(); it != acknowledgements.cend(); ++it)
        m_pendingAcknowledgements.insert(it.key(), it.value());
    // Entries for devices not listed yet stay pending for a later setTable(). Holds do not touch
    // the status, so no recount follows.
    applyRestored();
    emit statesChanged();
}

void DeviceStates::applyOutageGroups(const QList<OutageGroup> &groups)
{
    QHash<quint32, QString> breaks;
    for (const OutageGroup &group : groups) {
        if (group.behindBreak())
            breaks.insert(group.network, pathEndText(group));
    }
    bool changed = false;
    for (DeviceState &state : m_rows) {
        // Starts empty for each row, so a text from an earlier trace goes away when its break is
        // no longer found or the device answers.
        QString pathBreak;
        if (state.status == DeviceStatus::Silent && !breaks.isEmpty()) {
            // inetAddr() yields the address in network byte order, while the groups are keyed by a
            // host-order number. An address that does not parse gets no break.
            if (const std::optional<quint32> address = probe::inetAddr(state.key.address))
                pathBreak = breaks.value(OutageGroup::networkOf(qFromBigEndian<quint32>(*address)));
        }
        if (pathBreak != state.pathBreak) {
            state.pathBreak = pathBreak;
            changed = true;
        }
    }
    if (changed)
        emit statesChanged();
}

int DeviceStates::unreachableCount() const
{
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(),
                             [](const DeviceState &state) { return !state.pathBreak.isEmpty(); }));
}

namespace {

// The line of `text` that starts at or after `from`, empty at the end, and in `*next` where the
// one after it is looked for. Lines are the non-empty parts between CR LF pairs, as
// QStringTokenizer splits them, found by looking for the LF alone: the search for one character is
// the fast one, and a big outage's report is megabytes.
QStringView crlfLineFrom(QStringView text, qsizetype from, qsizetype *next)
{
    while (from < text.size()) {
        qsizetype end = text.size();
        *next = text.size();
        for (qsizetype lf = text.indexOf(u'\n', from + 1); lf >= 0; lf = text.indexOf(u'\n', lf + 1)) {
            if (text[lf - 1] == u'\r') {
                end = lf - 1;
                *next = lf + 1;
                break;
            }
        }
        if (end > from)
            return text.sliced(from, end - from);
        from = *next;
    }
    *next = text.size();
    return {};
}

} // namespace

void DeviceStates::markReported(const QString &report, const QDateTime &at)
{
    qsizetype unreported = 0;
    for (const DeviceState &state : m_rows)
        unreported += state.status == DeviceStatus::Silent && !state.outageReported;
    if (unreported == 0)
        return;
    // The report lists the rows' lines in table order, so they are matched in step, views into the
    // report read once; only a row out of step (a line the report left out, or lines before the
    // devices') is looked up among all of them, and the match brings the rows after it back in step.
    qsizetype after = 0;
    QStringView line = crlfLineFrom(report, 0, &after);
    QHash<QStringView, qsizetype> afterLine; // where the line after each one is looked for
    QList<OutageChange> changes;
    for (DeviceState &state : m_rows) {
        if (state.status != DeviceStatus::Silent || state.outageReported)
            continue;
        bool mailed = !line.isEmpty() && line == state.lastLine;
        if (!mailed) {
            if (afterLine.isEmpty()) {
                qsizetype next = 0;
                for (QStringView each = crlfLineFrom(report, 0, &next); !each.isEmpty();) {
                    if (!afterLine.contains(each))
                        afterLine.insert(each, next);
                    each = crlfLineFrom(report, next, &next);
                }
            }
            if (const auto it = afterLine.constFind(state.lastLine); it != afterLine.constEnd()) {
                mailed = true;
                after = it.value();
            }
        }
        if (!mailed)
            continue;
        line = crlfLineFrom(report, after, &after);
        state.outageReported = true;
        if (changes.isEmpty())
            changes.reserve(unreported);
        changes.append(OutageChange{state.key, OutageChange::Kind::Reported, at});
    }
    if (changes.isEmpty())
        return;
    emit statesChanged();
    emit outagesReported(changes);
}

void DeviceStates::setCollectRecoveries(bool on)
{
    m_collectRecoveries = on;
    // Recoveries left from before would otherwise be told when collecting is turned on again.
    if (!on)
        m_recoveries.clear();
}

QList<Recovery> DeviceStates::takeRecoveries()
{
    QList<Recovery> taken;
    if (m_recoveries.isEmpty())
        return taken;
    auto take = [&](const DeviceState &state) {
        const auto it = m_recoveries.constFind(state.key);
        if (it == m_recoveries.constEnd())
            return;
        // A device that fell silent again before the mail went out is dropped: an all-clear for it
        // would be wrong by now.
        if (state.status == DeviceStatus::Answering)
            taken.append(it.value());
        m_recoveries.erase(it);
    };
    // Walking the rows rather than the hash gives the mail the table's order, with retired devices
    // at the end in no fixed order.
    for (const DeviceState &state : m_rows)
        take(state);
    for (const DeviceState &state : std::as_const(m_retired))
        take(state);
    m_recoveries.clear();
    return taken;
}

void DeviceStates::restore(const QList<RestoredOutage> &outages,
                           const QHash<DeviceKey, QList<HourCount>> &hours,
                           const QList<RestoredAnswering> &answering)
{
    // The three kinds are parked first and applied together, so it does not matter whether the
    // table is loaded before or after the history.
    for (const RestoredAnswering &spell : answering)
        m_pendingAnswering.insert(spell.key, spell);
    for (const RestoredOutage &outage : outages)
        m_pendingOutages.insert(outage.key, outage);
    for (auto it = hours.cbegin(); it != hours.cend(); ++it)
        m_pendingHours.insert(it.key(), it.value());
    applyRestored();
    recount();
    emit statesChanged();
}

void DeviceStates::recount()
{
    // Needed wherever rows are replaced or statuses restored; applySweep() keeps the tally current
    // by itself.
    m_counts = {};
    for (const DeviceState &state : m_rows)
        ++m_counts[size_t(state.status)];
}

bool DeviceStates::applyRestored()
{
    // The result says whether anything was pending, not whether a row took it.
    if (m_pendingOutages.isEmpty() && m_pendingHours.isEmpty() && m_pendingAnswering.isEmpty() &&
        m_pendingMutes.isEmpty() && m_pendingAcknowledgements.isEmpty())
        return false;
    for (DeviceState &state : m_rows) {
        // A mute or acknowledgement set in this run is newer than the kept one.
        if (auto it = m_pendingMutes.find(state.key); it != m_pendingMutes.end()) {
            if (!state.mute)
                state.mute = it.value();
            m_pendingMutes.erase(it);
        }
        if (auto it = m_pendingAcknowledgements.find(state.key); it != m_pendingAcknowledgements.end()) {
            // Once probed, the device may have answered and so ended the outage this belonged to.
            // The entry is used up either way.
            if (!state.acknowledgement && !state.probed)
                state.acknowledgement = it.value();
            m_pendingAcknowledgements.erase(it);
        }
        if (state.probed)
            continue;
        if (auto it = m_pendingHours.find(state.key); it != m_pendingHours.end()) {
            for (const HourCount &count : it.value())
                state.hours.restore(count);
            m_pendingHours.erase(it);
        }
        if (auto it = m_pendingOutages.find(state.key); it != m_pendingOutages.end()) {
            // With the status set, the next silent sweep continues this outage and the next answer
            // closes it.
            state.status = DeviceStatus::Silent;
            state.since = it->start;
            state.outageReported = it->reported;
            m_pendingOutages.erase(it);
        }
        if (auto it = m_pendingAnswering.find(state.key); it != m_pendingAnswering.end()) {
            // The status stays Unknown: the history alone does not prove that the device answers
            // now, so the first sweep decides.
            state.restoredAnsweringSince = it->since;
            state.restoredSinceHistoryBegan = it->historyBegan;
            m_pendingAnswering.erase(it);
        }
    }
    return true;
}

const DeviceState *DeviceStates::find(const DeviceKey &key) const
{
    // Null for a device that is not listed, retired ones included. The pointer must not be kept
    // across setTable().
    auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? nullptr : &m_rows[size_t(it.value())];
}

int DeviceStates::count(DeviceStatus status) const
{
    return m_counts[size_t(status)];
}

} // namespace monitor
