/*
 * Publishes the agent's state to an optional metrics server. Once the server has started, changes
 * in the device states or the counters schedule a publication, which copies both into a new
 * snapshot and hands it over. The states and the feed are held by reference and must outlive this
 * object.
 */
#include "app/agentservices.h"

#include "config/apptitle.h"
#include "config/settingsstore.h"
#include "metrics/metricsserver.h"
#include "metrics/metricssnapshot.h"
#include "monitor/devicestates.h"
#include "monitor/statefeed.h"

namespace app {

namespace {
// A setting that is not there reads as empty, which start() takes as no server wanted.
QString readOption(const QString &name)
{
    return config::settings::ReadSetting(config::applicationTitle(), config::optionsSection(), name,
                                         QString());
}
} // namespace

AgentServices::AgentServices(monitor::DeviceStates &states, monitor::StateFeed &feed, ErrorReport report,
                             QObject *parent)
    : QObject(parent), m_states(states), m_feed(feed), m_report(std::move(report))
{
    // With an interval of 0 the timer fires once control is back in the event loop, so a burst of
    // changes, say 500 devices in one go, is published once.
    m_publishTimer.setSingleShot(true);
    m_publishTimer.setInterval(0);
    connect(&m_publishTimer, &QTimer::timeout, this, &AgentServices::publishMetrics);
}

AgentServices::~AgentServices() = default;

void AgentServices::start()
{
    const QString listen = readOption(QStringLiteral("MetricsListen")).trimmed();
    if (!listen.isEmpty()) {
        m_metrics = std::make_unique<metrics::MetricsServer>();
        // Connected before start(), so that an error raised while starting is reported too.
        connect(m_metrics.get(), &metrics::MetricsServer::errorRaised, this,
                [this](int number, const QString &text) { m_report(number, text); });
        if (m_metrics->start(listen, readOption(QStringLiteral("MetricsAllowFrom")))) {
            connect(&m_states, &monitor::DeviceStates::tableChanged, this, &AgentServices::schedulePublish);
            connect(&m_states, &monitor::DeviceStates::statesChanged, this, &AgentServices::schedulePublish);
            connect(&m_feed, &monitor::StateFeed::countersChanged, this, &AgentServices::schedulePublish);
            // Gives the server a first snapshot at once instead of leaving it without one until
            // something changes.
            publishMetrics();
        } else {
            // With the server gone and no change signals connected, nothing is published later.
            m_metrics.reset();
        }
    }
}

void AgentServices::schedulePublish()
{
    if (!m_publishTimer.isActive())
        m_publishTimer.start();
}

void AgentServices::publishMetrics()
{
    if (!m_metrics)
        return;
    // Each publication fills a new object and gives it away at the end, so a snapshot already
    // handed over is not changed from here.
    auto snapshot = std::make_shared<metrics::MetricsSnapshot>();
    const std::vector<monitor::DeviceState> &devices = m_states.devices();
    snapshot->devices.reserve(devices.size());
    for (const monitor::DeviceState &state : devices) {
        metrics::DeviceMetrics device;
        device.address = state.key.address;
        device.name = state.name;
        device.machNo = state.key.machNo;
        // silentSince is filled only for a silent device; for the other states `since` is not
        // passed on.
        switch (state.status) {
        case monitor::DeviceStatus::Unknown:
            device.state = metrics::DeviceMetrics::State::Unknown;
            break;
        case monitor::DeviceStatus::Answering:
            device.state = metrics::DeviceMetrics::State::Answering;
            break;
        case monitor::DeviceStatus::Silent:
            device.state = metrics::DeviceMetrics::State::Silent;
            device.silentSince = state.since;
            break;
        }
        // Milliseconds become seconds, so 25 gives 0.025. Without a measurement the field keeps
        // its default, while a measured 0 is still passed on.
        if (state.lastRoundTripMs)
            device.rttSeconds = double(*state.lastRoundTripMs) / 1000.0;
        if (state.lastAnswer.isValid())
            device.lastAnswer = state.lastAnswer;
        snapshot->devices.push_back(std::move(device));
    }
    // Before the first sweep has ended there is no duration to compute, so both sweep fields stay
    // unset. A sweep of 2500 ms is given as 2.5.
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
    snapshot->version = QStringLiteral(TELVAR_VERSION);
    m_metrics->publish(std::move(snapshot));
}

} // namespace app
