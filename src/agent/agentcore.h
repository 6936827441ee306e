#pragma once

#include "agent/agentparts.h"
#include "agent/devicehistorysource.h"
#include "config/recipientlist.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace probe {
class DeviceLog;
class DeviceSweep;
} // namespace probe
namespace monitor {
class AlertGate;
class DeviceStates;
class ScanCycle;
class StateFeed;
} // namespace monitor

namespace agent {

class AgentServices;
class ControlServer;
class FrontEnd;

// The agent itself, without any presentation: the device log, the sweep, the scan cycle and its
// tick, the device states and their feed, the recipient list, the remote control and the extras
// (history, metrics). The window and the headless service are front ends on top of it.
class AgentCore : public QObject
{
    Q_OBJECT
public:
    // The texts the cycle reads at every tick and the mails' sender. By default the values read
    // from the settings at start(); the window hands in its boxes, which own them while it runs.
    struct Texts
    {
        std::function<QString()> scanInterval;   // seconds, as text
        std::function<QString()> resendInterval; // minutes, as text
        std::function<QString()> emailAccount;   // sender address of the mails
    };

    AgentCore(const AgentParts &parts, FrontEnd &frontEnd, QObject *parent = nullptr);
    ~AgentCore() override;

    void setTexts(Texts texts);
    int notificationMode() const { return m_notificationMode; }
    // 0: every failure line is mailed; 1: only devices due for a resend. Other values count as 0.
    void setNotificationMode(int mode);

    // Recipient list, device table, countdown, remote control, the extras; then the tick runs.
    void start();
    // The orderly end: the history written, the outbox closed, nothing else waited for. Then
    // ended() comes; the settings are the front end's to save or not.
    void end(int exitCode = 0);

    QString scanIntervalText() const { return m_texts.scanInterval(); }
    QString resendIntervalText() const { return m_texts.resendInterval(); }
    QString emailAccount() const { return m_texts.emailAccount(); }

    probe::DeviceLog &deviceLog() { return *m_log; }
    probe::DeviceSweep &sweep() { return *m_sweep; }
    monitor::ScanCycle &cycle() { return *m_cycle; }
    monitor::DeviceStates &deviceStates() { return *m_states; }
    monitor::AlertGate &alertGate() { return *m_gate; }
    monitor::StateFeed &stateFeed() { return *m_feed; }
    config::RecipientList &recipients() { return m_recipients; }
    RemoteControl &remoteControl() { return *m_remote; }
    // Null once the agent has ended.
    AgentServices *services() const { return m_services.get(); }
    // What the device windows read their charts and outages from (empty while no history is kept).
    DeviceHistorySource historySource() const;
    notify::MailSender &mail() { return *m_parts.mail; }

signals:
    // The agent has ended in order; the program is to end with this status.
    void ended(int exitCode);

private:
    // False when another copy of the agent holds the port.
    bool openRemoteControl();
    // The local alert control socket; a failure is told and monitoring goes on.
    void openControlSocket();

    AgentParts m_parts;
    FrontEnd &m_frontEnd;
    config::RecipientList m_recipients;
    Texts m_texts;
    probe::DeviceLog *m_log = nullptr;
    probe::DeviceSweep *m_sweep = nullptr;
    monitor::ScanCycle *m_cycle = nullptr;
    monitor::DeviceStates *m_states = nullptr;
    monitor::StateFeed *m_feed = nullptr;
    std::unique_ptr<monitor::AlertGate> m_gate;
    // The part of QuietHours that could not be read; told once at start().
    QString m_quietHoursProblem;
    RemoteControl *m_remote = nullptr;
    ControlServer *m_control = nullptr;
    std::unique_ptr<AgentServices> m_services;
    QTimer m_tick;
    QString m_scanInterval;
    QString m_resendInterval;
    QString m_emailAccount;
    int m_notificationMode = 0;
    bool m_echoProblemShown = false;
    bool m_ending = false;
};

} // namespace agent
