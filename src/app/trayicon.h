#pragma once

#include <QIcon>
#include <QObject>
#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace monitor {
class DeviceStates;
}

namespace app {

// The agent's icon in the desktop's notification area: green while every device answers, red
// while any is silent, grey while not every device is known yet (before the first sweep, or with
// no devices). The tool tip says how many are silent; the menu shows or hides the window or ends
// the agent; a left click shows or hides the window. Where the desktop has no notification area the icon is
// simply not seen; a host that appears later still takes it.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    enum class Look { Unknown, Answering, Silent };

    // showWindow, hideWindow and endProgram are called from the menu; endProgram must save the
    // settings first, as a termination signal does.
    TrayIcon(monitor::DeviceStates &states, std::function<void()> showWindow,
             std::function<void()> hideWindow, std::function<void()> endProgram, QObject *parent = nullptr);
    ~TrayIcon() override;

    // A left click shows the window, or hides it when `shown` says it is shown.
    void setWindowShown(std::function<bool()> shown);
    // Adds "Device table" to the top of the menu.
    void setOpenDeviceTable(std::function<void()> open);

    static Look lookFor(int silent, int unknown, int total);
    static QIcon iconFor(Look look);
    static QString toolTipFor(int silent, int total);

    Look look() const { return m_look; }
    QSystemTrayIcon &icon() { return *m_icon; }
    QMenu &menu() { return *m_menu; }

private:
    void update();
    void activated(int reason);

    monitor::DeviceStates &m_states;
    std::function<void()> m_showWindow;
    std::function<void()> m_hideWindow;
    std::function<bool()> m_windowShown;
    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    Look m_look = Look::Unknown;
    bool m_lookSet = false;
};

} // namespace app
