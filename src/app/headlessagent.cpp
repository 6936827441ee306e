/*
 * Builds the scanning agent around parts supplied by the caller and runs it without widgets. The
 * constructor creates the log, sweep, cycle, states and feed, gives the cycle its settings as
 * callbacks, and sends error signals to standard error. start() reads the settings, loads
 * recipients and devices and opens the remote control port. Unless that port is in use, it then
 * starts the timer that drives ScanCycle::tick().
 */
#include "app/headlessagent.h"

#include "app/alertoptions.h"
#include "config/apptitle.h"
#include "config/numericvalue.h"
#include "config/settingsstore.h"
#include "inventory/deviceloader.h"
#include "monitor/cycleinputs.h"
#include "monitor/devicestates.h"
#include "monitor/scancycle.h"
#include "monitor/statefeed.h"
#include "notify/mailsender.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"

#include <QDir>
#include <cstdio>

namespace app {

namespace {
QString readOption(const QString &name, const QVariant &defaultValue)
{
    return config::settings::readSetting(config::applicationTitle(), config::optionsSection(), name,
                                         defaultValue);
}

// Error number used when no ICMP socket or remote control port can be had, as in the window.
constexpr int EchoServiceErrorNumber = 10013;

void writeLine(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}
} // namespace

void HeadlessAgent::reportError(int number, const QString &text)
{
    // The text goes in last, so a "%1" inside it is not taken for a place marker.
    writeLine(QStringLiteral("error %1: %2").arg(number).arg(text));
}

// The echo engine, table, loader and mail sender are dereferenced here, so they must not be null,
// and they must outlive the agent, which does not own them.
HeadlessAgent::HeadlessAgent(const AgentParts &parts, QObject *parent)
    : QObject(parent), m_parts(parts),
      m_recipients(QDir(parts.applicationFolder).filePath(QStringLiteral("TelvarEmailAgent.txt")))
{
    m_log = new probe::DeviceLog(this);
    m_sweep = new probe::DeviceSweep(*m_parts.echo, *m_parts.table, *m_log, this);
    // The callbacks read the members at the time of the call, so the cycle can be built now
    // although start() fills in the settings later.
    monitor::CycleInputs inputs;
    inputs.scanIntervalText = [this] { return m_scanInterval; };
    inputs.resendIntervalText = [this] { return m_resendInterval; };
    inputs.notificationMode = [this] { return m_notificationMode; };
    inputs.emailAccount = [this] { return m_emailAccount; };
    inputs.recipients = [this] { return m_recipients.entries(); };
    m_cycle = new monitor::ScanCycle(*m_log, *m_parts.table, *m_parts.loader, *m_sweep, *m_parts.mail,
                                     std::move(inputs), this);
    m_states = new monitor::DeviceStates(this);
    m_feed = new monitor::StateFeed(*m_states, *m_parts.table, *m_parts.loader, *m_sweep, *m_parts.mail,
                                    *m_cycle, this);
    applyAlertOptions(m_parts.alerts, *m_sweep, *m_states, *m_cycle);
    m_remote = new RemoteControl(this);
    // Sets the period to one second; the timer stands still until the end of start().
    m_timerScanDevice.setInterval(1000);

    connect(m_sweep, &probe::DeviceSweep::echoServiceUnavailable, this, [this](const QString &reason) {
        // exchange() returns the old value: false the first time, so the problem is reported, and
        // true from then on, so later sweeps do not repeat it.
        if (std::exchange(m_echoProblemShown, true))
            return;
        reportError(EchoServiceErrorNumber, reason);
    });
    connect(m_sweep, &probe::DeviceSweep::errorRaised, this, &HeadlessAgent::reportError);
    connect(m_cycle, &monitor::ScanCycle::errorRaised, this, &HeadlessAgent::reportError);
    connect(m_parts.loader, &inventory::DeviceLoader::errorRaised, this, &HeadlessAgent::reportError);
    connect(m_parts.mail, &notify::MailSender::errorRaised, this, &HeadlessAgent::reportError);
    connect(&m_timerScanDevice, &QTimer::timeout, m_cycle, &monitor::ScanCycle::tick);

    connect(m_remote, &RemoteControl::endRequested, this, [this] {
        // The callback is optional; without one a remote end request does nothing.
        if (m_parts.endProgram)
            m_parts.endProgram();
    });
    connect(m_remote, &RemoteControl::showRequested, this,
            [] { writeLine(QStringLiteral("Remote command P ignored: the agent runs without a window.")); });
    connect(m_remote, &RemoteControl::hideRequested, this,
            [] { writeLine(QStringLiteral("Remote command H ignored: the agent runs without a window.")); });
}

HeadlessAgent::~HeadlessAgent() = default;

void HeadlessAgent::start()
{
    m_scanInterval = readOption(QStringLiteral("ScanInterval"), 30);
    m_emailAccount = readOption(QStringLiteral("EmailAccount"), QString());
    m_resendInterval = readOption(QStringLiteral("ResendInterval"), 10);
    const config::NumericValue mode =
        config::numericValue(readOption(QStringLiteral("EmainNotification"), 0), config::NumericWidth::Int16);
    // Only an exact 1 turns the mode on; 2, or a value flagged as overflowing, gives 0.
    m_notificationMode = (!mode.overflow && mode.value == 1) ? 1 : 0;

    const config::RecipientOutcome outcome = m_recipients.load();
    if (outcome.showsErrorBox())
        reportError(outcome.errorNumber, outcome.message);
    else if (outcome.showsWarning())
        writeLine(outcome.message);

    m_parts.loader->load();
    m_cycle->setScanIntervalText(m_scanInterval);

    // Set before the port opens, so the host list is in place when the first command arrives.
    m_remote->setAllowedHosts(readOption(QStringLiteral("RemoteControlHosts"), QString()));
    switch (m_remote->open(m_parts.remotePort)) {
    case RemoteControl::BindResult::Bound:
        break;
    case RemoteControl::BindResult::InUse:
        // Returns before the timer starts, so a second copy does no scanning. The signal is
        // emitted from inside start(), so it must be connected beforehand.
        emit anotherCopyRunning(m_remote->errorString());
        return;
    // Unlike a port in use, these cost just the remote control: the error is reported and scanning
    // starts all the same.
    case RemoteControl::BindResult::NotPermitted:
    case RemoteControl::BindResult::Failed:
        reportError(EchoServiceErrorNumber,
                    tr("The remote control port %1 cannot be opened: %2. The agent runs on without remote "
                       "control.")
                        .arg(m_parts.remotePort)
                        .arg(m_remote->errorString()));
        break;
    }
    m_timerScanDevice.start();
}

} // namespace app
