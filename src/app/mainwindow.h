#pragma once

#include "agent/agentparts.h"
#include "agent/devicehistorysource.h"
#include "agent/frontend.h"
#include "config/recipientlist.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>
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
} // namespace monitor

namespace agent {
class AgentCore;
}

namespace app {

class DevicesPage;
class DeviceTableWindow;
class DeviceWindow;
class ErrorBoxQueue;
class LogListModel;

// The agent's main window, the front end of the agent core it owns. It is created once per run and
// never destroyed while the program runs: every close request saves the settings and hides it, and
// only an end request (the remote command, the tray, a signal) ends the program. The Options
// page's boxes own the scan interval, the resend interval and the sender address while it runs.
class MainWindow : public QWidget, public agent::FrontEnd
{
    Q_OBJECT
public:
    explicit MainWindow(const agent::AgentParts &parts, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The settings into the Options page, then the agent: recipient list, device table,
    // countdown, remote control.
    void start();
    void hideMonitor();
    void saveSettings();
    void showMonitor();

    int notificationMode() const;

    agent::AgentCore &core() { return *m_core; }

    Ui::frmTelvarEmailAgent &ui() { return *m_ui; }
    ErrorBoxQueue &errors() { return *m_errors; }
    LogListModel &logModel() { return *m_logModel; }
    probe::DeviceLog &deviceLog();
    probe::DeviceSweep &sweep();
    monitor::ScanCycle &cycle();
    monitor::DeviceStates &deviceStates();
    DevicesPage &devicesPage() { return *m_devicesPage; }
    DeviceTableWindow &deviceTable() { return *m_deviceTable; }
    // The device table's window, shown and raised (Ctrl+T, the Devices tab, the tray).
    void openDeviceTable();
    // One window per device: a second open raises the first. It opens centred on this window.
    DeviceWindow *openDeviceWindow(const monitor::DeviceKey &key);
    config::RecipientList &recipients();

    // agent::FrontEnd
    void reportError(int number, const QString &text) override;
    void recipientsLoaded(const config::RecipientOutcome &outcome) override;
    void showRequested() override;
    void hideRequested() override;
    void anotherCopyRunning(const QString &detail) override;

signals:
    // Port 1004 is held by another process: another copy of the agent runs.
    void anotherCopyFound(const QString &detail);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void connectControls();
    void connectCore();
    void showWarning(const QString &text, QMessageBox::Icon icon);
    void applyRecipientOutcome(const config::RecipientOutcome &outcome);
    void mirrorRecipients();

    void clearLog();
    void pingDevices();
    void sendLog();
    void chooseNotificationMode(int mode);
    void addRecipient();
    void deleteRecipient();
    void editRecipient();
    void pickRecipient(int row);

    std::unique_ptr<Ui::frmTelvarEmailAgent> m_ui;
    ErrorBoxQueue *m_errors = nullptr;
    agent::AgentCore *m_core = nullptr;
    LogListModel *m_logModel = nullptr;
    DevicesPage *m_devicesPage = nullptr;
    DeviceTableWindow *m_deviceTable = nullptr;
    QHash<monitor::DeviceKey, QPointer<DeviceWindow>> m_deviceWindows;
    bool m_ending = false;
    bool m_mirroring = false;
};

} // namespace app
