#pragma once

#include "agent/agentparts.h"
#include "agent/agentruntime.h"
#include "config/secretsource.h"
#include "inventory/devicedatabase.h"
#include "inventory/devicetable.h"

#include <QObject>

namespace agent {

// The one way every front end starts: the database password from the credential files or the
// keychain, the device database opened with it, the mail password (the agent only), then the
// real parts built from the settings. No step waits in a nested event loop: each continues from
// the signal of the one before. Lives as long as the parts it built.
class AgentStartup : public QObject
{
    Q_OBJECT
public:
    AgentStartup(AgentRuntime::Use use, const QString &applicationFolder, QObject *parent = nullptr);

    // The folder for the agent's own files; the user's data folder unless set before start().
    void setDataFolder(const QString &folder) { m_dataFolder = folder; }
    void start();

    // Why a secret could not be read, in words for the user; empty when all went well.
    QString keychainProblem() const { return m_keychainProblem; }
    // A mail login is configured, so a keychain problem matters.
    bool mailNeedsLogin() const { return m_runtime.mailNeedsLogin(); }

signals:
    void ready(const agent::AgentParts &parts);
    // The database cannot be opened: the agent cannot run.
    void failed(int number, const QString &description);

private:
    void onSecretRead(const QString &key, const QString &value, bool found, const QString &errorText);
    void build(const QString &mailPassword);

    AgentRuntime::Use m_use;
    QString m_applicationFolder;
    QString m_dataFolder;
    config::SecretSource m_secrets;
    inventory::DeviceDatabase m_database;
    inventory::DeviceTable m_table;
    AgentRuntime m_runtime;
    QString m_keychainProblem;
};

} // namespace agent
