/*
 * Starts the windowed agent as a chain of callbacks: database password, device database, mail
 * password, then the parts, the window, the services and the tray icon. Both passwords arrive in
 * onSecretRead, which picks the next step by key. A database that does not open leads through two
 * message boxes to exit code 1, while a termination signal or the tray's end command leads to code
 * 0. Ending is only announced, through programEnded.
 */
#include "telvaremailagent_main.h"

#include "app/agentservices.h"
#include "app/cycletimingprobe.h"
#include "app/errorboxqueue.h"
#include "app/mainwindow.h"
#include "app/trayicon.h"
#include "app/unixsignalwatcher.h"
#include "config/apptitle.h"
#include "config/numericvalue.h"
#include "config/settingsstore.h"
#include "inventory/mdbdeviceloader.h"
#include "notify/mailconfig.h"
#include "notify/smtpmailsender.h"
#include "probe/icmpechoengine.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>
#include <cstdio>
#include <unistd.h>

namespace app {

namespace {
// Shown when the keychain cannot be reached (the Windows "element not found" of the credential store).
constexpr int KeychainErrorNumber = 1168;

void writeError(int number, const QString &text)
{
    // Number 7 with the text "no file" gives the line "error 7: no file".
    const QByteArray line = "error " + QByteArray::number(number) + ": " + text.toUtf8() + '\n';
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}
} // namespace

TelvarEmailAgent_Main::TelvarEmailAgent_Main(const QString &applicationFolder, QObject *parent)
    : QObject(parent), m_applicationFolder(applicationFolder), m_secrets(this),
      m_signals(new UnixSignalWatcher(this))
{
    // Connected before Main() asks for the first secret, so its answer finds a listener.
    connect(&m_secrets, &config::SecretSource::done, this, &TelvarEmailAgent_Main::onSecretRead);
    connect(m_signals, &UnixSignalWatcher::terminationRequested, this, &TelvarEmailAgent_Main::endOnSignal);
}

TelvarEmailAgent_Main::~TelvarEmailAgent_Main()
{
    // The window refers to the loader, the echo engine and the mail sender: it goes first, after
    // the services that read its device states.
    m_services.reset();
    m_window.reset();
}

void TelvarEmailAgent_Main::Main()
{
    m_secrets.read(config::SecretStore::databasePasswordKey());
}

void TelvarEmailAgent_Main::onSecretRead(const QString &key, const QString &value, bool found,
                                         const QString &errorText)
{
    // A secret that is merely absent comes without an error text and is not noted as a problem.
    // Only one message is kept: a failure of the second read replaces that of the first.
    if (!found && !errorText.isEmpty())
        m_keychainProblem =
            tr("The keychain could not be read (%1); the %2 is taken as empty.").arg(errorText, key);
    if (key == config::SecretStore::databasePasswordKey()) {
        OpenDeviceDatabase(found ? value : QString());
        return;
    }
    if (key == config::SecretStore::mailPasswordKey())
        showMainWindow(found ? value : QString(), m_keychainProblem);
}

void TelvarEmailAgent_Main::OpenDeviceDatabase(const QString &password)
{
    const inventory::DatabaseResult result = m_deviceDatabase.open(m_applicationFolder, password);
    if (!result.ok) {
        // There is no window yet to show the keychain's problem, so it goes to standard error,
        // ahead of the database error it may explain.
        if (!m_keychainProblem.isEmpty())
            std::fputs((m_keychainProblem + QLatin1Char('\n')).toUtf8().constData(), stderr);
        failStartup(result.errorNumber, result.description);
        return;
    }
    // Asked for only once the database is open; the answer continues the start-up in onSecretRead.
    m_secrets.read(config::SecretStore::mailPasswordKey());
}

// The boxes are chained through finished because open() does not wait: closing the first, which
// shows the number, opens the second, and closing that one ends the program.
void TelvarEmailAgent_Main::failStartup(int number, const QString &description)
{
    writeError(number, description);
    auto *numberBox = new QMessageBox(QMessageBox::NoIcon, QString::number(number), QString::number(number),
                                      QMessageBox::Ok);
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

void TelvarEmailAgent_Main::showMainWindow(const QString &mailPassword, const QString &keychainProblem)
{
    const AgentParts parts = m_runtime.build(m_deviceDatabase, m_table, m_applicationFolder, mailPassword);
    m_window = std::make_unique<MainWindow>(parts);
    connect(m_window.get(), &MainWindow::anotherCopyRunning, this, [this](const QString &detail) {
        const QString text = tr("Another copy of the agent is already running on this machine (the remote "
                                "control port is in use: %1). This copy ends.")
                                 .arg(detail);
        writeError(0, text);
        auto *box = new QMessageBox(QMessageBox::Warning, config::applicationTitle(), text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [this] { emit programEnded(1); });
        box->open();
    });
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // A logout or shutdown ends the agent like a user's close: settings first.
        connect(gui, &QGuiApplication::commitDataRequest, m_window.get(),
                [this](QSessionManager &) { m_window->SaveSettings(); });
    }

    // The window is the probe's parent, so the probe is deleted along with it.
    if (CycleTimingProbe::enabled())
        new CycleTimingProbe(m_window->cycle(), m_window->sweep(), m_window->deviceLog(),
                             *m_window->ui().uxLogList, m_window.get());
    // Made after the window, whose device states it is given, and released before it in the
    // destructor. The callback uses m_window unchecked and so relies on that order.
    m_services = std::make_unique<AgentServices>(
        m_window->deviceStates(), m_window->stateFeed(),
        [this](int number, const QString &text) { m_window->errors().report(number, text); });
    m_window->Form_Load();
    m_services->start();
    m_window->setHistorySource(m_services->historySource());
    // The tray's end command takes the same path as a termination signal; the 0 is just a filler,
    // since endOnSignal ignores its argument.
    m_tray = new TrayIcon(
        m_window->deviceStates(), [this] { m_window->ShowMonitor(); }, [this] { m_window->HideMonitor(); },
        [this] { endOnSignal(0); }, this);
    // Without a mail login no secret is needed, and a desktop without a keyring is no fault then.
    if (!keychainProblem.isEmpty() && m_runtime.mailNeedsLogin())
        m_window->errors().report(KeychainErrorNumber, keychainProblem);
    // move() places the frame's top left corner, so the frame is centred rather than the client
    // area: 528 wide on an available width of 1920 starting at 0, its left edge lands at 696.
    if (const QScreen *screen = m_window->screen()) {
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
    m_window->show();
}

// A signal can arrive while the secrets are still being read; there is no window then and nothing
// to save.
void TelvarEmailAgent_Main::endOnSignal(int)
{
    if (m_window)
        m_window->SaveSettings();
    emit programEnded(0);
}

} // namespace app
