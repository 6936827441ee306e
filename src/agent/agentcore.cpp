/*
 * Wires the monitoring objects together, starts them in a fixed order and takes them down once.
 * The constructor builds the log, sweep, cycle, states and feed, passes their errors to the front
 * end and reads the settings. start() then loads recipients and devices, sets the countdown and
 * tries the remote control port; the tick, the extras and the alert socket follow unless another
 * copy holds that port. From then on each timeout drives the scan cycle, until end() stops the
 * timer and emits ended().
 */
#include "agent/agentcore.h"

#include "agent/agentservices.h"
#include "agent/alertcommands.h"
#include "agent/alertoptions.h"
#include "agent/controlserver.h"
#include "agent/frontend.h"
#include "config/errornumbers.h"
#include "config/settingtable.h"
#include "inventory/deviceloader.h"
#include "monitor/alertgate.h"
#include "monitor/cycleinputs.h"
#include "monitor/devicestates.h"
#include "monitor/scancycle.h"
#include "monitor/statefeed.h"
#include "notify/mailsender.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"

#include <QDir>

namespace agent {

// The table, loader, echo engine and mail sender are dereferenced here, so none of them may be
// null; parts built for AgentRuntime::Use::Check, which carry no mail sender, do not fit. The
// front end is kept by reference and has to outlive the core.
AgentCore::AgentCore(const AgentParts &parts, FrontEnd &frontEnd, QObject *parent)
    : QObject(parent), m_parts(parts), m_frontEnd(frontEnd),
      m_recipients(QDir(parts.applicationFolder).filePath(QStringLiteral("TelvarEmailAgent.txt")))
{
    m_texts.scanInterval = [this] { return m_scanInterval; };
    m_texts.resendInterval = [this] { return m_resendInterval; };
    m_texts.emailAccount = [this] { return m_emailAccount; };

    m_log = new probe::DeviceLog(this);
    m_sweep = new probe::DeviceSweep(*m_parts.echo, *m_parts.table, *m_log, this);
    monitor::CycleInputs inputs;
    // The inputs look into m_texts at each call instead of copying its functions, so a later
    // setTexts() takes effect without rebuilding the cycle.
    inputs.scanIntervalText = [this] { return m_texts.scanInterval(); };
    inputs.resendIntervalText = [this] { return m_texts.resendInterval(); };
    inputs.notificationMode = [this] { return m_notificationMode; };
    inputs.emailAccount = [this] { return m_texts.emailAccount(); };
    inputs.recipients = [this] { return m_recipients.entries(); };
    m_cycle = new monitor::ScanCycle(*m_log, *m_parts.table, *m_parts.loader, *m_sweep, *m_parts.mail,
                                     std::move(inputs), this);
    m_states = new monitor::DeviceStates(this);
    m_feed = new monitor::StateFeed(*m_states, *m_parts.table, *m_parts.loader, *m_sweep, *m_parts.mail,
                                    *m_cycle, this);
    m_gate = std::make_unique<monitor::AlertGate>(*m_states);
    // Works on four of the objects built above, so it has to come after them.
    m_quietHoursProblem = applyAlertOptions(m_parts.alerts, *m_sweep, *m_states, *m_gate, *m_cycle);
    m_remote = new RemoteControl(this);
    m_services = std::make_unique<AgentServices>(
        *m_states, *m_feed, m_parts.dataFolder,
        [this](int number, const QString &text) { m_frontEnd.reportError(number, text); });
    m_tick.setObjectName(QStringLiteral("timerScanDevice"));
    // In milliseconds: the cycle is ticked once a second, the unit in which the scan interval is
    // given.
    m_tick.setInterval(1000);

    const auto report = [this](int number, const QString &text) { m_frontEnd.reportError(number, text); };
    connect(m_sweep, &probe::DeviceSweep::echoServiceUnavailable, this, [this](const QString &reason) {
        // One socket problem is one message, however many sweeps meet it.
        if (std::exchange(m_echoProblemShown, true))
            return;
        m_frontEnd.reportError(config::errors::SocketAccessDenied, reason);
    });
    connect(m_sweep, &probe::DeviceSweep::errorRaised, this, report);
    connect(m_cycle, &monitor::ScanCycle::errorRaised, this, report);
    connect(m_parts.loader, &inventory::DeviceLoader::errorRaised, this, report);
    connect(m_parts.mail, &notify::MailSender::errorRaised, this, report);
    connect(&m_tick, &QTimer::timeout, m_cycle, &monitor::ScanCycle::tick);

    connect(m_remote, &RemoteControl::endRequested, this, [this] { end(0); });
    connect(m_remote, &RemoteControl::showRequested, this, [this] { m_frontEnd.showRequested(); });
    connect(m_remote, &RemoteControl::hideRequested, this, [this] { m_frontEnd.hideRequested(); });

    // The default functions set at the top capture this and read these members when called, so
    // they return the settings although they were installed first.
    m_scanInterval = config::readText(config::setting::ScanInterval);
    m_resendInterval = config::readText(config::setting::ResendInterval);
    m_emailAccount = config::readText(config::setting::EmailAccount);
    m_notificationMode = config::readInteger(config::setting::EmainNotification);
}

// QObject deletes its children in the base destructor, after this body has run, so the states and
// the feed are still alive while the services are taken down.
AgentCore::~AgentCore()
{
    // The extras read the device states and the feed, which are children of this object.
    m_services.reset();
}

// Replaces all three functions together. Each must be callable, since an empty std::function
// throws when called. Call this before start() if the countdown is to begin with the new scan
// interval.
void AgentCore::setTexts(Texts texts)
{
    m_texts = std::move(texts);
}

void AgentCore::setNotificationMode(int mode)
{
    m_notificationMode = mode == 1 ? 1 : 0;
}

void AgentCore::start()
{
    m_frontEnd.recipientsLoaded(m_recipients.load());
    if (!m_quietHoursProblem.isEmpty()) {
        m_frontEnd.reportError(config::errors::SettingUnreadable,
                               tr("The setting QuietHours cannot be read at \"%1\"; the agent keeps no quiet "
                                  "hours.")
                                   .arg(m_quietHoursProblem));
    }
    // Comes before the port is tried, so a second copy also loads its devices and sets its
    // countdown; it just gets no tick.
    m_parts.loader->load();
    m_cycle->setScanIntervalText(m_texts.scanInterval());
    // Set before the port opens, so the list is in place when the first request can arrive.
    m_remote->setAllowedHosts(config::readText(config::setting::RemoteControlHosts));
    // Another copy watches these devices already: this one starts nothing that would mail twice.
    if (!openRemoteControl())
        return;
    // The timer fires from the event loop, a second from now at the earliest, so the services
    // started next can make their connections before the first tick.
    m_tick.start();
    m_services->start();
    openControlSocket();
}

void AgentCore::openControlSocket()
{
    const ControlServer::Place place = ControlServer::place();
    // Without a place for the socket there is none, and this is not reported as an error.
    if (place.path.isEmpty())
        return;
    m_control = new ControlServer(
        [this](const ControlRequest &request, const QString &who) {
            // Runs once per request, with the clock read at that moment rather than when the
            // socket was opened.
            return applyAlertCommand(*m_states, request, who, QDateTime::currentDateTime());
        },
        this);
    QString error;
    if (!m_control->listen(place, &error)) {
        m_frontEnd.reportError(config::errors::SocketAddressNotAvailable,
                               tr("The alert control socket %1 cannot be opened: %2. Mutes and "
                                  "acknowledgements cannot be given from the command line.")
                                   .arg(place.path, error));
    }
}

// The result says whether start() may go on, not whether the port is open: a bind that is not
// permitted or fails is reported and still gives true.
bool AgentCore::openRemoteControl()
{
    switch (m_remote->open(m_parts.remotePort)) {
    case RemoteControl::BindResult::Bound:
        return true;
    case RemoteControl::BindResult::InUse:
        m_frontEnd.anotherCopyRunning(m_remote->errorString());
        return false;
    case RemoteControl::BindResult::NotPermitted:
        // The first arg() fills both %1 places with the port, the second fills %2 with the reason.
        m_frontEnd.reportError(
            config::errors::SocketAccessDenied,
            tr("The remote control port %1 cannot be opened: %2. The agent runs on without remote "
               "control. Grant the program the capability to bind it (setcap "
               "cap_net_raw,cap_net_bind_service=+ep on telvar-agent) or lower "
               "net.ipv4.ip_unprivileged_port_start to %1.")
                .arg(m_parts.remotePort)
                .arg(m_remote->errorString()));
        return true;
    case RemoteControl::BindResult::Failed:
        m_frontEnd.reportError(config::errors::SocketAccessDenied,
                               tr("The remote control port %1 cannot be opened: %2.")
                                   .arg(m_parts.remotePort)
                                   .arg(m_remote->errorString()));
        return true;
    }
    return true;
}

void AgentCore::end(int exitCode)
{
    // exchange() returns the old flag: false on the first call, which goes on, and true on later
    // ones, which leave. So ended() is emitted once even if the front end and the remote control
    // both ask for the end.
    if (std::exchange(m_ending, true))
        return;
    // The tick stops first, so that no further one reaches the cycle while the rest is closed.
    m_tick.stop();
    m_remote->close();
    if (m_control)
        m_control->close();
    // The history writer writes what it was given before it lets go of the file; the outbox
    // keeps every message it holds in a file of its own, complete at every moment.
    m_services.reset();
    // Comes last, so a receiver finds the tick stopped and services() already null.
    emit ended(exitCode);
}

DeviceHistorySource AgentCore::historySource() const
{
    // The services are gone after end(), so a late caller gets an empty source instead of a null
    // dereference.
    return m_services ? m_services->historySource() : DeviceHistorySource{};
}

} // namespace agent
