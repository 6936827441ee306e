/*
 * Brings up the agent without a window in steps that wait for the keychain. Main() asks for the
 * database password; onSecretRead() opens the database with the answer and asks for the mail
 * password, and that answer leads to startAgent(), which builds and starts the agent and its
 * services. programEnded carries the exit code: 0 after a termination signal, 1 if the database
 * fails to open or another copy runs.
 */
#include "app/headlessmain.h"

#include "app/agentservices.h"

#include "app/headlessagent.h"
#include "app/unixsignalwatcher.h"
#include "config/apptitle.h"
#include "config/numericvalue.h"
#include "config/settingsstore.h"
#include "inventory/mdbdeviceloader.h"
#include "notify/mailconfig.h"
#include "notify/smtpmailsender.h"
#include "probe/icmpechoengine.h"

#include <QDir>
#include <cstdio>
#include <unistd.h>

namespace app {

namespace {
constexpr int KeychainErrorNumber = 1168;

} // namespace

HeadlessMain::HeadlessMain(const QString &applicationFolder, quint16 remotePort, QObject *parent)
    : QObject(parent), m_applicationFolder(applicationFolder), m_remotePort(remotePort), m_secrets(this),
      m_signals(new UnixSignalWatcher(this))
{
    connect(&m_secrets, &config::SecretSource::done, this, &HeadlessMain::onSecretRead);
    // Nothing to save without a window: the settings are only read.
    connect(m_signals, &UnixSignalWatcher::terminationRequested, this, [this] { emit programEnded(0); });
}

HeadlessMain::~HeadlessMain()
{
    // The agent refers to the loader, the echo engine and the mail sender; the services to the
    // agent's device states.
    m_services.reset();
    m_agent.reset();
}

void HeadlessMain::Main()
{
    m_secrets.read(config::SecretStore::databasePasswordKey());
}

void HeadlessMain::onSecretRead(const QString &key, const QString &value, bool found,
                                const QString &errorText)
{
    // An entry that is merely absent, with no error text, is no problem. The message is kept, not
    // printed, since it matters only if something later needs the password.
    if (!found && !errorText.isEmpty())
        m_keychainProblem =
            tr("The keychain could not be read (%1); the %2 is taken as empty.").arg(errorText, key);
    if (key == config::SecretStore::databasePasswordKey()) {
        const inventory::DatabaseResult result =
            m_deviceDatabase.open(m_applicationFolder, found ? value : QString());
        if (!result.ok) {
            // Printed ahead of the database error because an unreadable password may be its cause.
            if (!m_keychainProblem.isEmpty())
                std::fputs((m_keychainProblem + QLatin1Char('\n')).toUtf8().constData(), stderr);
            HeadlessAgent::reportError(result.errorNumber, result.description);
            std::fputs("Initialize database failed, end program.\n", stderr);
            std::fflush(stderr);
            emit programEnded(1);
            return;
        }
        // Asked for only once the database is open, so a failed start never touches the mail
        // password.
        m_secrets.read(config::SecretStore::mailPasswordKey());
        return;
    }
    if (key == config::SecretStore::mailPasswordKey())
        startAgent(found ? value : QString());
}

void HeadlessMain::startAgent(const QString &mailPassword)
{
    AgentParts parts = m_runtime.build(m_deviceDatabase, m_table, m_applicationFolder, mailPassword);
    parts.remotePort = m_remotePort;
    // Created without a parent, so that the destructor decides when it goes, ahead of the parts it
    // refers to.
    m_agent = std::make_unique<HeadlessAgent>(parts);
    // Connected before start(), which may emit this signal before it returns.
    connect(m_agent.get(), &HeadlessAgent::anotherCopyRunning, this, [this](const QString &detail) {
        HeadlessAgent::reportError(0, tr("Another copy of the agent is already running on this machine (the "
                                         "remote control port is in use: %1). This copy ends.")
                                          .arg(detail));
        emit programEnded(1);
    });
    // Without a mail login the password is not used, so the keychain problem is left unreported.
    if (!m_keychainProblem.isEmpty() && m_runtime.mailNeedsLogin())
        HeadlessAgent::reportError(KeychainErrorNumber, m_keychainProblem);
    // Holds references to the agent's states and feed, so it is created after the agent and
    // destroyed before it.
    m_services = std::make_unique<AgentServices>(m_agent->deviceStates(), m_agent->stateFeed(),
                                                 &HeadlessAgent::reportError);
    m_agent->start();
    m_services->start();
    emit agentStarted(m_agent.get());
}

} // namespace app
