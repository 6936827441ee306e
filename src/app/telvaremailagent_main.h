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
class TrayIcon;
class MainWindow;
class UnixSignalWatcher;

// The start-up procedure and the owner of everything that lives for the whole run. Main() reads
// the database password from the keychain, opens the device database (or ends the program after
// its two message boxes), then loads and shows the main window. No step waits in a nested event
// loop: each continues from the signal of the one before.
class TelvarEmailAgent_Main : public QObject
{
    Q_OBJECT
public:
    explicit TelvarEmailAgent_Main(const QString &applicationFolder, QObject *parent = nullptr);
    ~TelvarEmailAgent_Main() override;

    void Main();

    MainWindow *window() const { return m_window.get(); }

signals:
    // The program is to end with this status (the caller leaves its event loop).
    void programEnded(int exitCode);

private:
    void onSecretRead(const QString &key, const QString &value, bool found, const QString &errorText);
    void OpenDeviceDatabase(const QString &password);
    void failStartup(int number, const QString &firstText);
    void showMainWindow(const QString &mailPassword, const QString &keychainProblem);
    void endOnSignal(int signalNumber);

    QString m_applicationFolder;
    config::SecretSource m_secrets;
    inventory::DeviceDatabase m_deviceDatabase;
    inventory::DeviceTable m_table;
    AgentRuntime m_runtime;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<AgentServices> m_services;
    TrayIcon *m_tray = nullptr;
    UnixSignalWatcher *m_signals = nullptr;
    QString m_keychainProblem;
};

} // namespace app
