#pragma once

#include "agent/agentstartup.h"
#include "agent/frontend.h"

#include <QObject>
#include <memory>

namespace agent {

class AgentCore;
class SignalWatcher;

// The agent without a window (`--headless`, the service): the settings are read once at start-up,
// the device log goes to standard output as always and every error to standard error as
// "error N: text". The remote command "E", SIGTERM and SIGINT end it in order; "P" and "H" have no
// window to act on and are answered with a line on standard error.
class HeadlessFrontEnd : public QObject, public FrontEnd
{
    Q_OBJECT
public:
    HeadlessFrontEnd(const QString &applicationFolder, quint16 remotePort, QObject *parent = nullptr);
    ~HeadlessFrontEnd() override;

    // The folder for the agent's own files; the user's data folder unless set before start().
    void setDataFolder(const QString &folder);
    void start();
    // Ends the agent in order, as SIGTERM does: what the platform's service manager asks for.
    void requestEnd();

    // Set once the database is open and the agent built; null before.
    AgentCore *core() const { return m_core.get(); }

    void reportError(int number, const QString &text) override;
    void recipientsLoaded(const config::RecipientOutcome &outcome) override;
    void showRequested() override;
    void hideRequested() override;
    void anotherCopyRunning(const QString &detail) override;

signals:
    void programEnded(int exitCode);
    // The agent has been built and started (attach further parts here).
    void agentStarted(agent::AgentCore *core);

private:
    void startAgent(const AgentParts &parts);

    quint16 m_remotePort;
    AgentStartup m_startup;
    std::unique_ptr<AgentCore> m_core;
    SignalWatcher *m_signals = nullptr;
};

} // namespace agent
