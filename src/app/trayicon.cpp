/*
 * Shows the state of the devices as one coloured disc with a tool tip, and passes menu choices and
 * clicks on to callbacks. Both signals of DeviceStates lead to update(), which counts the devices,
 * lets lookFor() choose a look and redraws the icon only when that look changes. Each callback is
 * tested before it is called, so an unset one does nothing.
 */
#include "app/trayicon.h"

#include "monitor/devicestates.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace app {

// The menu is a widget and cannot have this QObject as its parent, so the destructor deletes it.
// The states are held by reference and must stay alive as long as update() can run.
TrayIcon::TrayIcon(monitor::DeviceStates &states, std::function<void()> showWindow,
                   std::function<void()> hideWindow, std::function<void()> endProgram, QObject *parent)
    : QObject(parent), m_states(states), m_showWindow(std::move(showWindow)),
      m_hideWindow(std::move(hideWindow)), m_icon(new QSystemTrayIcon(this)), m_menu(new QMenu)
{
    m_menu->addAction(tr("Show"), this, [this] {
        if (m_showWindow)
            m_showWindow();
    });
    m_menu->addAction(tr("Hide"), this, [this] {
        if (m_hideWindow)
            m_hideWindow();
    });
    m_menu->addSeparator();
    m_menu->addAction(tr("End"), this, [f = std::move(endProgram)] {
        if (f)
            f();
    });
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { activated(int(reason)); });
    connect(&m_states, &monitor::DeviceStates::tableChanged, this, &TrayIcon::update);
    connect(&m_states, &monitor::DeviceStates::statesChanged, this, &TrayIcon::update);
    // Gives the icon its first picture and tool tip before it is shown, without waiting for a
    // signal.
    update();
    m_icon->show();
}

TrayIcon::~TrayIcon()
{
    // The tray icon does not own its menu.
    delete m_menu;
}

void TrayIcon::setWindowShown(std::function<bool()> shown)
{
    m_windowShown = std::move(shown);
}

void TrayIcon::setOpenDeviceTable(std::function<void()> open)
{
    auto *action = new QAction(tr("Device table"), m_menu);
    connect(action, &QAction::triggered, this, [f = std::move(open)] {
        if (f)
            f();
    });
    // The first action is Show, so the new entry lands above it. With an empty menu value(0) would
    // be null, and insertAction() would append.
    m_menu->insertAction(m_menu->actions().value(0), action);
}

void TrayIcon::activated(int reason)
{
    // A double click begins with a click: acting on Trigger alone keeps it from toggling twice.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // Until setWindowShown() has been called the window counts as hidden, and a click shows it.
    const bool shown = m_windowShown && m_windowShown();
    const std::function<void()> &act = shown ? m_hideWindow : m_showWindow;
    if (act)
        act();
}

TrayIcon::Look TrayIcon::lookFor(int silent, int unknown, int total)
{
    // Silence outranks missing knowledge: 1 silent and 4 unknown of 10 gives Silent, 0 silent and
    // 1 unknown gives Unknown.
    if (silent > 0)
        return Look::Silent;
    if (unknown > 0 || total == 0)
        return Look::Unknown;
    return Look::Answering;
}

QIcon TrayIcon::iconFor(Look look)
{
    QIcon icon;
    const QColor fill = look == Look::Silent      ? QColor(0xd0, 0x21, 0x21)
                        : look == Look::Answering ? QColor(0x2e, 0x9d, 0x3a)
                                                  : QColor(0x90, 0x90, 0x90);
    for (const int size : {16, 22, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(fill.darker(150), std::max(1.0, size / 16.0)));
        painter.setBrush(fill);
        // At size 16 the margin is 2 and the disc 12 wide; at size 64 they are 8 and 48.
        const qreal margin = size / 8.0;
        painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString TrayIcon::toolTipFor(int silent, int total)
{
    return tr("%1 of %2 devices silent").arg(silent).arg(total);
}

void TrayIcon::update()
{
    const int silent = m_states.count(monitor::DeviceStatus::Silent);
    const int unknown = m_states.count(monitor::DeviceStatus::Unknown);
    const int total = int(m_states.devices().size());
    const Look look = lookFor(silent, unknown, total);
    // m_look starts as Unknown, so without m_lookSet a first result of Unknown would look
    // unchanged and no icon would be set.
    if (!m_lookSet || look != m_look) {
        m_look = look;
        m_lookSet = true;
        m_icon->setIcon(iconFor(look));
    }
    m_icon->setToolTip(toolTipFor(silent, total));
}

} // namespace app
