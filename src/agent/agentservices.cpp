/*
 * Feeds the device states to two optional outputs, a history database and a metrics server, each
 * switched on by its setting. start() connects the signals of the states to the history writer,
 * which also hands back what it kept from earlier runs, so that the states can be restored.
 * Changes in the states or the feed's counters schedule a fresh metrics snapshot. historySource()
 * gives readers their own way into the same history file, apart from the writer.
 */
#include "agent/agentservices.h"

#include "config/settingtable.h"
#include "history/historyreader.h"
#include "history/historywriter.h"
#include "metrics/metricsserver.h"
#include "metrics/metricssnapshot.h"
#include "monitor/devicestates.h"
#include "monitor/statefeed.h"

#include <QStandardPaths>
#include <algorithm>
#include <utility>

namespace agent {

namespace {
// Translates the monitor's outage changes into the history's own type, in the same order. Opened
// is the starting value, so a kind other than Closed or Reported is stored as Opened.
QList<history::OutageChange> historyChanges(const QList<monitor::OutageChange> &changes)
{
    QList<history::OutageChange> result;
    result.reserve(changes.size());
    for (const monitor::OutageChange &change : changes) {
        history::OutageChange::Kind kind = history::OutageChange::Kind::Opened;
        if (change.kind == monitor::OutageChange::Kind::Closed)
            kind = history::OutageChange::Kind::Closed;
        else if (change.kind == monitor::OutageChange::Kind::Reported)
            kind = history::OutageChange::Kind::Reported;
        result.append({{change.key.address, change.key.machNo}, kind, change.at});
    }
    return result;
}

} // namespace

// An empty folder selects the default from dataFolder(). The report function is called without a
// check, so it must not be empty.
AgentServices::AgentServices(monitor::DeviceStates &states, monitor::StateFeed &feed, const QString &folder,
                             ErrorReport report, QObject *parent)
    : QObject(parent), m_states(states), m_feed(feed), m_folder(folder.isEmpty() ? dataFolder() : folder),
      m_report(std::move(report))
{
    // Single shot with interval 0: it fires once, when control is back in the event loop. Several
    // signals raised in one go, such as a table change followed by a state change, therefore lead
    // to one snapshot.
    m_publishTimer.setSingleShot(true);
    m_publishTimer.setInterval(0);
    connect(&m_publishTimer, &QTimer::timeout, this, &AgentServices::publishMetrics);
}

AgentServices::~AgentServices() = default;

void AgentServices::start()
{
    startHistory();
    startMetrics();
}

QString AgentServices::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/TelvarDeviceMonitoring");
}

void AgentServices::startHistory()
{
    // Zero days turns the history off: m_history stays null, nothing is connected to the states
    // and historySource() returns an empty source.
    const int keepDays = config::readInteger(config::setting::HistoryDays);
    if (keepDays == 0)
        return;
    m_historyPath = m_folder + QStringLiteral("/history.sqlite");
    // The writer's signals are connected before its start() at the end of this method, so that
    // neither the restored data nor an early problem is missed.
    m_history = std::make_unique<history::HistoryWriter>();
    connect(m_history.get(), &history::HistoryWriter::problem, this,
            [this](int number, const QString &text) { m_report(number, text); });
    connect(m_history.get(), &history::HistoryWriter::holdsRestored, this,
            [this](const QList<history::DeviceHold> &holds) {
                QHash<monitor::DeviceKey, monitor::DeviceMute> mutes;
                QHash<monitor::DeviceKey, monitor::DeviceAcknowledgement> acknowledgements;
                // Sorts the stored holds into one table per kind, with anything that is not a mute
                // taken as an acknowledgement. If a device appears twice with the same kind, the
                // later entry replaces the earlier one.
                for (const history::DeviceHold &hold : holds) {
                    const monitor::DeviceKey key{hold.key.address, hold.key.machNo};
                    if (hold.kind == history::DeviceHold::Kind::Mute)
                        mutes.insert(key, monitor::DeviceMute{hold.until, hold.at, hold.by, hold.comment});
                    else
                        acknowledgements.insert(
                            key, monitor::DeviceAcknowledgement{hold.at, hold.by, hold.comment});
                }
                m_states.restoreHolds(mutes, acknowledgements);
            });
    // The signal names the device but not which hold changed, so both are written as they stand
    // now. A hold that has been lifted goes out with set false, which is how its removal reaches
    // the history.
    connect(&m_states, &monitor::DeviceStates::holdChanged, this, [this](const monitor::DeviceKey &key) {
        const monitor::DeviceState *state = m_states.find(key);
        history::SweepBatch batch;
        batch.sweepEnd = QDateTime::currentDateTime();
        history::DeviceHold mute{{key.address, key.machNo}, history::DeviceHold::Kind::Mute};
        history::DeviceHold ack{{key.address, key.machNo}, history::DeviceHold::Kind::Acknowledgement};
        // A device that find() does not know gives a null state; both holds are then written as
        // not set.
        mute.set = state && state->mute;
        if (mute.set) {
            mute.at = state->mute->at;
            mute.until = state->mute->until;
            mute.by = state->mute->by;
            mute.comment = state->mute->comment;
        }
        ack.set = state && state->acknowledgement;
        if (ack.set) {
            ack.at = state->acknowledgement->at;
            ack.by = state->acknowledgement->by;
            ack.comment = state->acknowledgement->comment;
        }
        batch.holds = {mute, ack};
        m_history->submit(batch);
    });
    connect(m_history.get(), &history::HistoryWriter::restored, this,
            [this](const QList<history::OpenOutage> &open, const QList<history::DeviceHours> &recent,
                   const QList<history::AnsweringSince> &answering) {
                QList<monitor::RestoredOutage> outages;
                outages.reserve(open.size());
                for (const history::OpenOutage &outage : open)
                    outages.append({{outage.key.address, outage.key.machNo}, outage.start, outage.reported});
                QHash<monitor::DeviceKey, QList<monitor::HourCount>> hours;
                hours.reserve(recent.size());
                for (const history::DeviceHours &device : recent) {
                    // operator[] creates the list on first use, so a second record for the same
                    // device adds to its hours instead of replacing them.
                    QList<monitor::HourCount> &counts = hours[{device.key.address, device.key.machNo}];
                    for (const history::HourFigures &figures : device.hours) {
                        const auto capped = [](qint64 n) {
                            // Clamped before the cast, because a count beyond 16 bits would wrap:
                            // 70000 cast directly to quint16 becomes 4464.
                            return quint16(std::clamp<qint64>(n, 0, monitor::HourCount::MaxEchoes));
                        };
                        // The hour is stored as whole hours since the epoch: a start at 1699999200
                        // seconds becomes 472222.
                        counts.append({qint32(figures.hourStart.toSecsSinceEpoch() / 3600),
                                       capped(figures.sent), capped(figures.answered)});
                    }
                }
                QList<monitor::RestoredAnswering> spells;
                spells.reserve(answering.size());
                for (const history::AnsweringSince &spell : answering)
                    spells.append({{spell.key.address, spell.key.machNo}, spell.since, spell.historyBegan});
                m_states.restore(outages, hours, spells);
            });
    // The submitted function holds its own copies of what it needs from the record, since it runs
    // later, when the reference is no longer valid. It touches neither this object nor the states,
    // which belong to the agent's thread.
    connect(&m_states, &monitor::DeviceStates::sweepRecorded, this,
            [this](const monitor::SweepRecord &record) {
                // A sample per device: put together on the history's thread, from the outcomes the
                // sweep no longer changes.
                m_history->submit(
                    [end = record.end, outcomes = record.outcomes, changes = record.changes]() mutable {
                        history::SweepBatch batch;
                        batch.sweepEnd = end;
                        // The outcomes may be missing; the batch then carries the outage changes
                        // without samples.
                        if (outcomes) {
                            batch.samples.reserve(qsizetype(outcomes->size()));
                            for (const probe::DeviceSweep::Outcome &outcome : *outcomes)
                                batch.samples.append({{outcome.address, outcome.machNo},
                                                      outcome.name,
                                                      outcome.answered,
                                                      qint32(outcome.roundTripMs),
                                                      outcome.stamp});
                        }
                        // Let go of the sweep's list as soon as it is converted: the write that follows
                        // is a big outage's largest.
                        batch.changes = historyChanges(std::exchange(changes, {}));
                        return batch;
                    });
            });
    connect(&m_states, &monitor::DeviceStates::outagesReported, this,
            [this](const QList<monitor::OutageChange> &changes) {
                // Converted on the history's thread: a big outage reports tens of thousands at once.
                m_history->submit([end = QDateTime::currentDateTime(), changes = changes]() mutable {
                    history::SweepBatch batch;
                    batch.sweepEnd = end;
                    batch.changes = historyChanges(std::exchange(changes, {}));
                    return batch;
                });
            });
    m_history->start(m_historyPath, keepDays);
}

// Each call makes a new reader, shared by the two functions of the returned source and kept alive
// by them. They capture the path by value and nothing of this object, so a window may still hold
// the source after the services are gone. Call it after start(), since before that there is no
// history and the source is empty.
DeviceHistorySource AgentServices::historySource() const
{
    if (!m_history)
        return {};
    // The charts read on the window's thread through a connection of their own, opened at the
    // first window.
    auto reader = std::make_shared<history::HistoryReader>();
    // Tried before each query: once open, the reader is reused, and after a failed open the next
    // query tries again. A query that finds no open reader returns an empty list.
    auto ready = [reader, path = m_historyPath]() { return reader->isOpen() || reader->open(path); };
    DeviceHistorySource source;
    source.hours = [reader, ready](const monitor::DeviceKey &key, const QDateTime &from,
                                   const QDateTime &to) {
        QList<HourPoint> points;
        if (!ready())
            return points;
        for (const history::HourFigures &f : reader->hours({key.address, key.machNo}, from, to))
            points.append({f.hourStart, f.sent, f.answered, f.rttMinMs, f.rttAvgMs, f.rttMaxMs});
        return points;
    };
    source.outages = [reader, ready](const monitor::DeviceKey &key, const QDateTime &from,
                                     const QDateTime &to) {
        QList<OutagePoint> points;
        if (!ready())
            return points;
        for (const history::Outage &outage : reader->outages({key.address, key.machNo}, from, to))
            points.append({outage.start, outage.end});
        return points;
    };
    return source;
}

void AgentServices::startMetrics()
{
    const QString listen = config::readText(config::setting::MetricsListen).trimmed();
    // An empty address, or one of blanks alone, leaves the metrics off.
    if (!listen.isEmpty()) {
        m_metrics = std::make_unique<metrics::MetricsServer>();
        // Connected before start(), so that an error raised while the server starts is reported
        // too.
        connect(m_metrics.get(), &metrics::MetricsServer::errorRaised, this,
                [this](int number, const QString &text) { m_report(number, text); });
        if (m_metrics->start(listen, config::readText(config::setting::MetricsAllowFrom))) {
            connect(&m_states, &monitor::DeviceStates::tableChanged, this, &AgentServices::schedulePublish);
            connect(&m_states, &monitor::DeviceStates::statesChanged, this, &AgentServices::schedulePublish);
            connect(&m_feed, &monitor::StateFeed::countersChanged, this, &AgentServices::schedulePublish);
            // Publishes at once, so the server has a snapshot without waiting for the first
            // change.
            publishMetrics();
        } else {
            // Without the server the signals stay unconnected, so no snapshots are built for
            // nobody.
            m_metrics.reset();
        }
    }
}

// Requests that come while the timer is pending are covered by it, because the snapshot reads the
// states when it is built, not when it is requested.
void AgentServices::schedulePublish()
{
    if (!m_publishTimer.isActive())
        m_publishTimer.start();
}

void AgentServices::publishMetrics()
{
    if (!m_metrics)
        return;
    // Each publication builds a new snapshot from scratch and hands it over whole, so one already
    // published is not altered here.
    auto snapshot = std::make_shared<metrics::MetricsSnapshot>();
    const std::vector<monitor::DeviceState> &devices = m_states.devices();
    snapshot->devices.reserve(devices.size());
    for (const monitor::DeviceState &state : devices) {
        metrics::DeviceMetrics device;
        device.address = state.key.address;
        device.name = state.name;
        device.machNo = state.key.machNo;
        switch (state.status) {
        case monitor::DeviceStatus::Unknown:
            device.state = metrics::DeviceMetrics::State::Unknown;
            break;
        case monitor::DeviceStatus::Answering:
            device.state = metrics::DeviceMetrics::State::Answering;
            break;
        case monitor::DeviceStatus::Silent:
            device.state = metrics::DeviceMetrics::State::Silent;
            // The start of the silence is given for silent devices alone; for the other states the
            // field keeps its default.
            device.silentSince = state.since;
            break;
        }
        // Tests whether a round trip is known, not whether it is above zero, so 0 ms is passed on
        // as 0.0. Milliseconds become seconds: 250 gives 0.25.
        if (state.lastRoundTripMs)
            device.rttSeconds = double(*state.lastRoundTripMs) / 1000.0;
        if (state.lastAnswer.isValid())
            device.lastAnswer = state.lastAnswer;
        device.muted = state.mute.has_value();
        device.acknowledged = state.acknowledgement.has_value();
        // A device counts as unreachable when a break in its path is recorded, independently of
        // the status above.
        device.unreachable = !state.pathBreak.isEmpty();
        snapshot->devices.push_back(std::move(device));
    }
    // Until a sweep has ended there is no valid time, and both sweep fields keep their defaults.
    // Afterwards the duration is in seconds: 2500 ms between start and end gives 2.5.
    if (m_states.lastSweepEnd().isValid()) {
        snapshot->sweepEnd = m_states.lastSweepEnd();
        snapshot->sweepDurationSeconds =
            double(m_states.lastSweepStart().msecsTo(m_states.lastSweepEnd())) / 1000.0;
    }
    const monitor::AgentCounters &counters = m_feed.counters();
    snapshot->cyclesTotal = counters.cycles;
    snapshot->deviceLoadFailuresTotal = counters.loadFailures;
    snapshot->mailsSentTotal = counters.mailsSent;
    snapshot->mailFailuresTotal = counters.mailFailures;
    snapshot->outboxMessages = counters.outboxMessages;
    // TELVAR_VERSION has to be defined as a string literal for the build, since QStringLiteral
    // takes nothing else.
    snapshot->version = QStringLiteral(TELVAR_VERSION);
    m_metrics->publish(std::move(snapshot));
}

} // namespace agent
