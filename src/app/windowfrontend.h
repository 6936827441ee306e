#pragma once

#include "agent/agentstartup.h"

#include <QObject>
#include <memory>

namespace agent {
class SignalWatcher;
}

namespace app {

class MainWindow;
class TrayIcon;

// The window program from start to end: the agent's start-up (or, when the database cannot be
// opened, its two message boxes and the end), then the main window with its agent core and the
// tray. A termination signal, the tray's End and a logout save the settings, then end the agent
// in order; the remote end command ends it in order without saving them.
class WindowFrontEnd : public QObject
{
    Q_OBJECT
public:
    explicit WindowFrontEnd(const QString &applicationFolder, QObject *parent = nullptr);
    ~WindowFrontEnd() override;

    void start();

    MainWindow *window() const { return m_window.get(); }

signals:
    // The program is to end with this status (the caller leaves its event loop).
    void programEnded(int exitCode);

private:
    void failStartup(int number, const QString &description);
    void showMainWindow(const agent::AgentParts &parts);
    void endSavingSettings();

    agent::AgentStartup m_startup;
    std::unique_ptr<MainWindow> m_window;
    TrayIcon *m_tray = nullptr;
    agent::SignalWatcher *m_signals = nullptr;
};

} // namespace app
