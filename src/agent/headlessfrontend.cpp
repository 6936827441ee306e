/*
 * Presents the agent core on standard error instead of in a window. start() sets the startup
 * object going; its ready signal leads to startAgent(), which builds the core with this object as
 * its front end, while its failed signal ends the program with code 1. What the core reports comes
 * back through the FrontEnd overrides. This class never quits by itself: it emits programEnded and
 * leaves the exit to whoever listens.
 */
#include "agent/headlessfrontend.h"

#include "agent/agentcore.h"
#include "agent/errorline.h"
#include "agent/signalwatcher.h"
#include "config/errornumbers.h"
#include "config/recipientoutcome.h"

namespace agent {

HeadlessFrontEnd::HeadlessFrontEnd(const QString &applicationFolder, quint16 remotePort, QObject *parent)
    : QObject(parent), m_remotePort(remotePort), m_startup(AgentRuntime::Use::Agent, applicationFolder),
      m_signals(new SignalWatcher(this))
{
    connect(&m_startup, &AgentStartup::ready, this, &HeadlessFrontEnd::startAgent);
    connect(&m_startup, &AgentStartup::failed, this, [this](int number, const QString &description) {
        if (!m_startup.keychainProblem().isEmpty())
            writeNoteLine(m_startup.keychainProblem());
        writeErrorLine(number, description);
        writeNoteLine(QStringLiteral("Initialize database failed, end program."));
        emit programEnded(1);
    });
    // Nothing to save without a window: the settings are only read.
    connect(m_signals, &SignalWatcher::terminationRequested, this, &HeadlessFrontEnd::requestEnd);
}

// Defined here, where AgentCore is a complete type, because the header only declares it and
// unique_ptr must be able to delete it.
HeadlessFrontEnd::~HeadlessFrontEnd() = default;

void HeadlessFrontEnd::setDataFolder(const QString &folder)
{
    m_startup.setDataFolder(folder);
}

void HeadlessFrontEnd::requestEnd()
{
    // Before startup has finished there is no core to wind down, so the end is announced directly;
    // later it comes through the core's ended signal.
    if (m_core)
        m_core->end(0);
    else
        emit programEnded(0);
}

void HeadlessFrontEnd::start()
{
    m_startup.start();
}

void HeadlessFrontEnd::startAgent(const AgentParts &startupParts)
{
    AgentParts parts = startupParts;
    parts.remotePort = m_remotePort;
    m_core = std::make_unique<AgentCore>(parts, *this);
    // Connected before m_core->start(), so that an end during the start is passed on too.
    connect(m_core.get(), &AgentCore::ended, this, &HeadlessFrontEnd::programEnded);
    // A keychain problem matters here only if mail has to log in; after a failed startup it is
    // written in any case.
    if (!m_startup.keychainProblem().isEmpty() && m_startup.mailNeedsLogin())
        reportError(config::errors::KeychainUnavailable, m_startup.keychainProblem());
    m_core->start();
    emit agentStarted(m_core.get());
}

void HeadlessFrontEnd::reportError(int number, const QString &text)
{
    writeErrorLine(number, text);
}

void HeadlessFrontEnd::recipientsLoaded(const config::RecipientOutcome &outcome)
{
    // An error takes precedence over a warning; an outcome with neither writes nothing.
    if (outcome.showsErrorBox())
        reportError(outcome.errorNumber, outcome.message);
    else if (outcome.showsWarning())
        writeNoteLine(outcome.message);
}

void HeadlessFrontEnd::showRequested()
{
    writeNoteLine(QStringLiteral("Remote command P ignored: the agent runs without a window."));
}

void HeadlessFrontEnd::hideRequested()
{
    writeNoteLine(QStringLiteral("Remote command H ignored: the agent runs without a window."));
}

void HeadlessFrontEnd::anotherCopyRunning(const QString &detail)
{
    reportError(0, tr("Another copy of the agent is already running on this machine (the remote control "
                      "port is in use: %1). This copy ends.")
                       .arg(detail));
    emit programEnded(1);
}

} // namespace agent
