#include "agent/agentstartup.h"

#include "agent/agentservices.h"

namespace agent {

AgentStartup::AgentStartup(AgentRuntime::Use use, const QString &applicationFolder, QObject *parent)
    : QObject(parent), m_use(use), m_applicationFolder(applicationFolder),
      m_dataFolder(AgentServices::dataFolder()), m_secrets(this)
{
    connect(&m_secrets, &config::SecretSource::done, this, &AgentStartup::onSecretRead);
}

void AgentStartup::start()
{
    m_secrets.read(config::SecretStore::databasePasswordKey());
}

void AgentStartup::onSecretRead(const QString &key, const QString &value, bool found,
                                const QString &errorText)
{
    // An unreachable keychain means no password; a database that needs one then fails to open
    // and says so.
    if (!found && !errorText.isEmpty())
        m_keychainProblem =
            tr("The keychain could not be read (%1); the %2 is taken as empty.").arg(errorText, key);
    // The answers to both reads arrive in this slot, so the key tells which step of the chain is
    // due.
    if (key == config::SecretStore::databasePasswordKey()) {
        const inventory::DatabaseResult opened =
            m_database.open(m_applicationFolder, found ? value : QString());
        if (!opened.ok) {
            emit failed(opened.errorNumber, opened.description);
            return;
        }
        // A check goes on without asking for the mail password.
        if (m_use == AgentRuntime::Use::Check)
            build(QString());
        else
            m_secrets.read(config::SecretStore::mailPasswordKey());
        return;
    }
    if (key == config::SecretStore::mailPasswordKey())
        build(found ? value : QString());
}

void AgentStartup::build(const QString &mailPassword)
{
    emit ready(m_runtime.build(m_use, m_database, m_table, m_applicationFolder, m_dataFolder, mailPassword));
}

} // namespace agent
