#pragma once

#include "app/agentparts.h"
#include "app/devicehistorysource.h"
#include "config/recipientlist.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace Ui {
class frmTelvarEmailAgent;
}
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

class DevicesPage;
class ErrorBoxQueue;
class LogListFeeder;

// The agent's main window. It is created once per run and never destroyed while the program runs:
// every close request saves the settings and hides it, and only the remote end command ends the
// program. It owns the device log, the sweep, the scan cycle, the recipient list and the remote
// control socket.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MajorVersion = 1;
    static constexpr int MinorVersion = 0;
    static constexpr int Revision = 0;

    explicit MainWindow(const AgentParts &parts, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The start-up of the window: settings, recipient list, device table, countdown, remote control.
    void Form_Load();
    void HideMonitor();
    void SaveSettings();
    void ShowMonitor();

    qint16 NotificationMode() const { return m_notificationMode; }
    bool EndRequested() const { return m_endRequested; }

    Ui::frmTelvarEmailAgent &ui() { return *m_ui; }
    ErrorBoxQueue &errors() { return *m_errors; }
    LogListFeeder &logFeeder() { return *m_logFeeder; }
    probe::DeviceLog &deviceLog() { return *m_log; }
    probe::DeviceSweep &sweep() { return *m_sweep; }
    monitor::ScanCycle &cycle() { return *m_cycle; }
    monitor::DeviceStates &deviceStates() { return *m_states; }
    monitor::StateFeed &stateFeed() { return *m_feed; }
    DevicesPage &devicesPage() { return *m_devicesPage; }
    // Where the device windows read their charts and outages from (none: history is off).
    void setHistorySource(DeviceHistorySource source) { m_historySource = std::move(source); }
    void openDeviceWindow(const monitor::DeviceKey &key);
    config::RecipientList &recipients() { return m_recipients; }
    RemoteControl &remoteControl() { return *m_remote; }

signals:
    // Port 1004 is held by another process: another copy of the agent runs.
    void anotherCopyRunning(const QString &detail);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void connectControls();
    void connectParts();
    void showWarning(const QString &text, QMessageBox::Icon icon);
    void applyRecipientOutcome(const config::RecipientOutcome &outcome);
    void mirrorRecipients();
    void openRemoteControl();

    void uxClearLog_Click();
    void uxPingDevice_Click();
    void uxSendEmail_Click();
    void uxEmailNotificationOption_Click(int index);
    void uxAddEmailAddress_Click();
    void uxDeleteEmailAddress_Click();
    void uxEditEmailAddress_Click();
    void uxEmailAddressList_DblClick(int row);
    void onRemoteEnd();

    AgentParts m_parts;
    std::unique_ptr<Ui::frmTelvarEmailAgent> m_ui;
    ErrorBoxQueue *m_errors = nullptr;
    LogListFeeder *m_logFeeder = nullptr;
    probe::DeviceLog *m_log = nullptr;
    probe::DeviceSweep *m_sweep = nullptr;
    monitor::ScanCycle *m_cycle = nullptr;
    monitor::DeviceStates *m_states = nullptr;
    monitor::StateFeed *m_feed = nullptr;
    DevicesPage *m_devicesPage = nullptr;
    DeviceHistorySource m_historySource;
    RemoteControl *m_remote = nullptr;
    config::RecipientList m_recipients;
    QTimer m_timerScanDevice;
    qint16 m_notificationMode = 0;
    bool m_endRequested = false;
    bool m_echoProblemShown = false;
    bool m_mirroring = false;
};

} // namespace app
