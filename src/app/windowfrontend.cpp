/*
 * Takes the window program from start-up to its exit status. start() hands over to AgentStartup,
 * whose ready signal leads to showMainWindow() and whose failed signal leads to failStartup(). The
 * message boxes are opened without blocking, and the next step hangs on their finished signal. The
 * status leaves through programEnded: 1 after a failed start-up or when another copy is found, 0
 * when the end is asked for before there is a window, otherwise the one the agent core reports.
 */
#include "app/windowfrontend.h"

#include "agent/agentcore.h"
#include "agent/errorline.h"
#include "agent/signalwatcher.h"
#include "app/cycletimingprobe.h"
#include "app/loglistmodel.h"
#include "app/mainwindow.h"
#include "app/trayicon.h"
#include "config/apptitle.h"
#include "config/errornumbers.h"
#include "ui_mainwindow.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>

namespace app {

WindowFrontEnd::WindowFrontEnd(const QString &applicationFolder, QObject *parent)
    : QObject(parent), m_startup(agent::AgentRuntime::Use::Agent, applicationFolder),
      m_signals(new agent::SignalWatcher(this))
{
    connect(&m_startup, &agent::AgentStartup::ready, this, &WindowFrontEnd::showMainWindow);
    connect(&m_startup, &agent::AgentStartup::failed, this, &WindowFrontEnd::failStartup);
    connect(m_signals, &agent::SignalWatcher::terminationRequested, this, &WindowFrontEnd::endSavingSettings);
}

WindowFrontEnd::~WindowFrontEnd()
{
    // The window owns the agent core, which refers to the parts the start-up owns.
    delete m_tray;
    // The tray goes first because its callbacks and device states are reached through the window.
    // m_startup is a member and is destroyed only after this body, so the core's parts outlive the
    // core.
    m_window.reset();
}

void WindowFrontEnd::start()
{
    m_startup.start();
}

// The reason goes to the error output before any box opens, so it is there even if nobody answers.
// Closing the number box opens the second box, and closing that one emits programEnded(1).
void WindowFrontEnd::failStartup(int number, const QString &description)
{
    if (!m_startup.keychainProblem().isEmpty())
        agent::writeNoteLine(m_startup.keychainProblem());
    agent::writeErrorLine(number, description);
    auto *numberBox = new QMessageBox(QMessageBox::NoIcon, QString::number(number), QString::number(number),
                                      QMessageBox::Ok);
    // open() returns at once and the box has no parent, so it has to delete itself when closed.
    numberBox->setAttribute(Qt::WA_DeleteOnClose);
    connect(numberBox, &QMessageBox::finished, this, [this] {
        auto *endBox = new QMessageBox(QMessageBox::Warning, config::applicationTitle(),
                                       tr("Initialize database failed, end program."), QMessageBox::Ok);
        endBox->setAttribute(Qt::WA_DeleteOnClose);
        connect(endBox, &QMessageBox::finished, this, [this] { emit programEnded(1); });
        endBox->open();
    });
    numberBox->open();
}

void WindowFrontEnd::showMainWindow(const agent::AgentParts &parts)
{
    m_window = std::make_unique<MainWindow>(parts);
    // This and the next connection are made before m_window->start(), so a signal sent during the
    // start is not lost.
    connect(&m_window->core(), &agent::AgentCore::ended, this, &WindowFrontEnd::programEnded);
    connect(m_window.get(), &MainWindow::anotherCopyFound, this, [this](const QString &detail) {
        const QString text = tr("Another copy of the agent is already running on this machine (the remote "
                                "control port is in use: %1). This copy ends.")
                                 .arg(detail);
        agent::writeErrorLine(0, text);
        auto *box = new QMessageBox(QMessageBox::Warning, config::applicationTitle(), text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [this] { emit programEnded(1); });
        box->open();
    });
    // commitDataRequest belongs to QGuiApplication; with another kind of application object the
    // cast gives null and the connection is left out.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // A logout or shutdown ends the agent like a user's close: settings first.
        connect(gui, &QGuiApplication::commitDataRequest, m_window.get(),
                [this](QSessionManager &) { m_window->saveSettings(); });
    }

    // The probe is a child of the window and is deleted with it.
    if (CycleTimingProbe::enabled())
        new CycleTimingProbe(m_window->cycle(), m_window->sweep(), m_window->deviceLog(),
                             m_window->logModel(), m_window.get());
    m_window->start();
    // The tray has no parent, so the destructor deletes it.
    m_tray = new TrayIcon(
        m_window->deviceStates(), [this] { m_window->showMonitor(); }, [this] { m_window->hideMonitor(); },
        [this] { endSavingSettings(); });
    m_tray->setWindowShown([this] { return m_window->isVisible(); });
    m_tray->setOpenDeviceTable([this] { m_window->openDeviceTable(); });
    // Without a mail login no secret is needed, and a desktop without a keyring is no fault then.
    if (!m_startup.keychainProblem().isEmpty() && m_startup.mailNeedsLogin())
        m_window->reportError(config::errors::KeychainUnavailable, m_startup.keychainProblem());
    // frameGeometry() includes the title bar and borders, and move() places the frame's corner, so
    // the two fit together. An 800 x 600 frame in a free area of 1920 x 1040 at 0,0 lands at
    // 560,220.
    if (const QScreen *screen = m_window->screen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
}

// Before the main window exists there are no settings to save and no core to end, so the program
// ends directly. Otherwise the settings are saved before the core is told to end.
void WindowFrontEnd::endSavingSettings()
{
    if (!m_window) {
        emit programEnded(0);
        return;
    }
    m_window->saveSettings();
    m_window->core().end(0);
}

} // namespace app
