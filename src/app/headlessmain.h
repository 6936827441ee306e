#pragma once

#include "app/agentruntime.h"

#include "config/secretsource.h"
#include "inventory/devicedatabase.h"
#include "inventory/devicetable.h"

#include <QObject>
#include <memory>

namespace inventory {
class MdbDeviceLoader;
}
namespace probe {
class IcmpEchoEngine;
}
namespace notify {
class SmtpMailSender;
}

namespace app {

class AgentServices;
class HeadlessAgent;
class UnixSignalWatcher;

// The start-up of `--headless`: the same steps as TelvarEmailAgent_Main (database password,
// database, mail password, the long-lived parts), ending in a HeadlessAgent instead of the window.
// Failures are lines on standard error and end the program with status 1.
class HeadlessMain : public QObject
{
    Q_OBJECT
public:
    HeadlessMain(const QString &applicationFolder, quint16 remotePort, QObject *parent = nullptr);
    ~HeadlessMain() override;

    void Main();

    // Set once the database is open and the agent built; null before.
    HeadlessAgent *agent() const { return m_agent.get(); }

signals:
    void programEnded(int exitCode);
    // The agent has been built and started (attach further parts here).
    void agentStarted(app::HeadlessAgent *agent);

private:
    void onSecretRead(const QString &key, const QString &value, bool found, const QString &errorText);
    void startAgent(const QString &mailPassword);

    QString m_applicationFolder;
    quint16 m_remotePort;
    config::SecretSource m_secrets;
    inventory::DeviceDatabase m_deviceDatabase;
    inventory::DeviceTable m_table;
    AgentRuntime m_runtime;
    std::unique_ptr<HeadlessAgent> m_agent;
    std::unique_ptr<AgentServices> m_services;
    UnixSignalWatcher *m_signals = nullptr;
    QString m_keychainProblem;
};

} // namespace app
