#pragma once

#include "app/agentparts.h"
#include "config/recipientlist.h"

#include <QObject>
#include <QTimer>

namespace probe {
class DeviceLog;
class DeviceSweep;
} // namespace probe
namespace monitor {
class DeviceStates;
class ScanCycle;
class StateFeed;
} // namespace monitor

namespace app {

// The agent without a window: what MainWindow does minus the widgets. The settings are read once
// at start-up (there are no controls to change them); the device log goes to standard output as
// always, every error to standard error as "error N: text". The remote command "E" ends the
// program; "P" and "H" have no window to act on and are answered with a line on standard error.
class HeadlessAgent : public QObject
{
    Q_OBJECT
public:
    explicit HeadlessAgent(const AgentParts &parts, QObject *parent = nullptr);
    ~HeadlessAgent() override;

    // Settings, recipient list, device table, countdown, remote control; then the timer runs.
    void start();

    probe::DeviceLog &deviceLog() { return *m_log; }
    probe::DeviceSweep &sweep() { return *m_sweep; }
    monitor::ScanCycle &cycle() { return *m_cycle; }
    monitor::DeviceStates &deviceStates() { return *m_states; }
    monitor::StateFeed &stateFeed() { return *m_feed; }
    config::RecipientList &recipients() { return m_recipients; }
    RemoteControl &remoteControl() { return *m_remote; }

    // Standard error, one line per error.
    static void reportError(int number, const QString &text);

signals:
    // Port 1004 is held by another process: another copy of the agent runs.
    void anotherCopyRunning(const QString &detail);

private:
    AgentParts m_parts;
    config::RecipientList m_recipients;
    probe::DeviceLog *m_log = nullptr;
    probe::DeviceSweep *m_sweep = nullptr;
    monitor::ScanCycle *m_cycle = nullptr;
    monitor::DeviceStates *m_states = nullptr;
    monitor::StateFeed *m_feed = nullptr;
    RemoteControl *m_remote = nullptr;
    QTimer m_timerScanDevice;
    QString m_scanInterval;
    QString m_resendInterval;
    QString m_emailAccount;
    int m_notificationMode = 0;
    bool m_echoProblemShown = false;
};

} // namespace app
