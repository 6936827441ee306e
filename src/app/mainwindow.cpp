/*
 * Joins the window's widgets to the agent core it owns. Signals from the log, the sweep and the
 * cycle flow into the widgets, while clicks go to the core or its recipient list, whose outcomes
 * come back through one method that updates the page. The option boxes are the live source of
 * their settings: the core reads them through callbacks, and hiding the window stores them. The
 * constructor makes the core before the pages and connections that reach into it, and start()
 * fills the boxes before it starts the core. A close only hides the window until the core has
 * reported its end.
 */
#include "mainwindow.h"

#include "agent/agentcore.h"
#include "agent/errorline.h"
#include "app/devicespage.h"
#include "app/devicetablewindow.h"
#include "app/devicewindow.h"
#include "app/errorboxqueue.h"
#include "app/loglistmodel.h"
#include "app/progressbarfeeder.h"
#include "config/apptitle.h"
#include "config/settingtable.h"
#include "monitor/alertgate.h"
#include "monitor/devicestates.h"
#include "monitor/scancycle.h"
#include "notify/mailsender.h"
#include "notify/reportassembly.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "ui_mainwindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

namespace app {

// CustomizeWindowHint switches off the default title bar buttons, so just the title, the system
// menu and the close button named here remain.
MainWindow::MainWindow(const agent::AgentParts &parts, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<Ui::frmTelvarEmailAgent>())
{
    m_ui->setupUi(this);
    setFixedSize(528, 390);
    m_ui->uxStatus->setSizeGripEnabled(false);

    // Made before the core, which gets this window as its front end: reportError uses m_errors
    // without checking it.
    m_errors = new ErrorBoxQueue(this, this);
    m_core = new agent::AgentCore(parts, *this, this);
    // The core gets functions rather than copies, so each call sees what the box holds at that
    // moment, including text not yet stored.
    agent::AgentCore::Texts texts;
    texts.scanInterval = [this] { return m_ui->uxScanInterval->text(); };
    texts.resendInterval = [this] { return m_ui->uxResendInterval->text(); };
    texts.emailAccount = [this] { return m_ui->uxEmailAccount->text(); };
    m_core->setTexts(std::move(texts));
    m_devicesPage =
        new DevicesPage(deviceStates(), [this](const monitor::DeviceKey &key) { openDeviceWindow(key); });
    m_devicesPage->setObjectName(QStringLiteral("uxDevicesPage"));
    m_devicesPage->setFailCycles(m_core->alertGate().failCycles());
    m_deviceTable = new DeviceTableWindow(m_devicesPage);

    // The tab stays a summary: the table needs more room than this window's fixed size has.
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("tabDevices"));
    // The label starts with the present summary; the summaryChanged connection below keeps it
    // current.
    auto *summary = new QLabel(m_devicesPage->summary(), tab);
    summary->setObjectName(QStringLiteral("uxDevicesTabSummary"));
    auto *open = new QPushButton(tr("Open device &table (Ctrl+T)"), tab);
    open->setObjectName(QStringLiteral("uxOpenDeviceTable"));
    auto *tabLayout = new QVBoxLayout(tab);
    tabLayout->addWidget(summary);
    tabLayout->addWidget(open, 0, Qt::AlignLeft);
    tabLayout->addStretch(1);
    m_ui->uxTab->addTab(tab, tr("Devices"));
    connect(m_devicesPage, &DevicesPage::summaryChanged, summary, &QLabel::setText);
    connect(open, &QPushButton::clicked, this, &MainWindow::openDeviceTable);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    connect(shortcut, &QShortcut::activated, this, &MainWindow::openDeviceTable);

    connectControls();
    connectCore();
}

// The core is a child of this window and is deleted by the QWidget base destructor, after this
// body, so it is still alive while the other windows are deleted here.
MainWindow::~MainWindow()
{
    // The windows of their own are top-level and hold references into the core.
    const QList<QPointer<DeviceWindow>> windows = m_deviceWindows.values();
    // The loop runs over a copy of the values, because deleting a window emits destroyed, whose
    // handler removes the entry from m_deviceWindows.
    for (const QPointer<DeviceWindow> &window : windows)
        delete window.data();
    delete m_deviceTable;
}

void MainWindow::connectControls()
{
    // The button ids 0 and 1 are the mode numbers that chooseNotificationMode receives. idClicked
    // follows clicks, not setChecked, so the button checked in start() does not write the setting
    // back.
    auto *options = new QButtonGroup(this);
    options->setObjectName(QStringLiteral("uxEmailNotificationOption"));
    options->addButton(m_ui->uxEmailNotificationOption_0, 0);
    options->addButton(m_ui->uxEmailNotificationOption_1, 1);
    connect(options, &QButtonGroup::idClicked, this, &MainWindow::chooseNotificationMode);

    connect(m_ui->uxClearLog, &QPushButton::clicked, this, &MainWindow::clearLog);
    connect(m_ui->uxPingDevice, &QPushButton::clicked, this, &MainWindow::pingDevices);
    connect(m_ui->uxSendEmail, &QPushButton::clicked, this, &MainWindow::sendLog);
    connect(m_ui->uxCloseProgram, &QPushButton::clicked, this, &MainWindow::hideMonitor);
    connect(m_ui->uxAddEmailAddress, &QPushButton::clicked, this, &MainWindow::addRecipient);
    connect(m_ui->uxDeleteEmailAddress, &QPushButton::clicked, this, &MainWindow::deleteRecipient);
    connect(m_ui->uxEditEmailAddress, &QPushButton::clicked, this, &MainWindow::editRecipient);
    connect(m_ui->uxEmailAddressList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { pickRecipient(m_ui->uxEmailAddressList->row(item)); });
    // Row changes that mirrorRecipients causes come from the recipient list itself; without the
    // flag, clearing the widget could change the selection that is just being shown.
    connect(m_ui->uxEmailAddressList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_mirroring)
            recipients().select(row);
    });

    // The spin buttons write their value into the box like typing; typing a number within their
    // bounds moves them along, so a click continues from what the box shows.
    auto attach = [this](QLineEdit *box, QSpinBox *spin) {
        connect(spin, &QSpinBox::valueChanged, box,
                [box](int value) { box->setText(QString::number(value)); });
        // Text that is no number, or one outside the bounds, leaves the spin buttons at their last
        // value.
        connect(box, &QLineEdit::textChanged, spin, [spin](const QString &text) {
            bool ok = false;
            const int value = text.toInt(&ok);
            if (ok && value >= spin->minimum() && value <= spin->maximum()) {
                // Blocked so that valueChanged does not rewrite the box during typing: with 5
                // within the bounds, "05" moves the buttons to 5 and the box keeps "05".
                const QSignalBlocker blocker(spin);
                spin->setValue(value);
            }
        });
    };
    attach(m_ui->uxScanInterval, m_ui->UpDown1);
    attach(m_ui->uxResendInterval, m_ui->UpDown2);
    // Connected before start() fills the box, so a stored interval that changes its text reaches
    // the cycle before the core starts.
    connect(m_ui->uxScanInterval, &QLineEdit::textChanged, &cycle(),
            &monitor::ScanCycle::setScanIntervalText);
}

void MainWindow::connectCore()
{
    m_logModel = new LogListModel(deviceLog(), this);
    // Every row is one line of text: the view need not measure each row to lay them out.
    m_ui->uxLogList->setUniformItemSizes(true);
    m_ui->uxLogList->setModel(m_logModel);
    // A sweep's last lines show as it ends, not a batch interval later.
    connect(&sweep(), &probe::DeviceSweep::finished, m_logModel, &LogListModel::flush);

    auto *progress = new ProgressBarFeeder(*m_ui->uxProgress, this);
    connect(&sweep(), &probe::DeviceSweep::progressed, progress, &ProgressBarFeeder::setValue);
    connect(&sweep(), &probe::DeviceSweep::progressEndChanged, progress, &ProgressBarFeeder::setMaximum);
    connect(&sweep(), &probe::DeviceSweep::progressStartChanged, progress, &ProgressBarFeeder::setMinimum);
    connect(&sweep(), &probe::DeviceSweep::progressShown, progress, &ProgressBarFeeder::setVisible);
    // The wait cursor follows the sweep itself, so it shows for a cycle's sweep as well as for one
    // started by a click.
    connect(&sweep(), &probe::DeviceSweep::runningChanged, this, [this](bool busy) {
        if (busy)
            setCursor(Qt::WaitCursor);
        else
            unsetCursor();
    });
    connect(m_devicesPage, &DevicesPage::errorRaised, m_errors, &ErrorBoxQueue::report);
    connect(&cycle(), &monitor::ScanCycle::statusText, m_ui->uxStatus,
            [this](const QString &text) { m_ui->uxStatus->showMessage(text); });
    // From here on closeEvent lets a close through instead of turning it into a hide.
    connect(m_core, &agent::AgentCore::ended, this, [this] { m_ending = true; });
}

void MainWindow::start()
{
    m_ui->uxTab->setCurrentIndex(0);

    const QString scanInterval = config::readText(config::setting::ScanInterval);
    // The box's length limit is for typing; a longer stored value is still shown whole.
    m_ui->uxScanInterval->setMaxLength(std::max(3, int(scanInterval.size())));
    // setText cuts the text to the length limit, so the limit is raised first: a stored 86400
    // makes it 5, a stored 60 leaves it at 3.
    m_ui->uxScanInterval->setText(scanInterval);
    m_ui->uxEmailAccount->setText(config::readText(config::setting::EmailAccount));
    m_ui->uxResendInterval->setText(config::readText(config::setting::ResendInterval));
    (m_core->notificationMode() == 1 ? m_ui->uxEmailNotificationOption_1 : m_ui->uxEmailNotificationOption_0)
        ->setChecked(true);

    // Comes after the boxes and the mode button are filled, because the core reads its texts from
    // the boxes.
    m_core->start();

    // Version numbers 2, 1 and 3 would add " V2.1R3". The text is appended to the present title,
    // so start() must run once only.
    setWindowTitle(windowTitle() + QStringLiteral(" V%1.%2R%3")
                                       .arg(TELVAR_VERSION_MAJOR)
                                       .arg(TELVAR_VERSION_MINOR)
                                       .arg(TELVAR_VERSION_PATCH));
}

// Stores the texts as they stand, without checking them. The notification mode is not among them:
// chooseNotificationMode stores it at the click.
void MainWindow::saveSettings()
{
    config::writeText(config::setting::ScanInterval, m_ui->uxScanInterval->text());
    config::writeText(config::setting::EmailAccount, m_ui->uxEmailAccount->text());
    config::writeText(config::setting::ResendInterval, m_ui->uxResendInterval->text());
}

// Like the accessors after it, this reaches through m_core, so it must not be called before the
// constructor has made the core. The part returned belongs to the core.
probe::DeviceLog &MainWindow::deviceLog()
{
    return m_core->deviceLog();
}

probe::DeviceSweep &MainWindow::sweep()
{
    return m_core->sweep();
}

monitor::ScanCycle &MainWindow::cycle()
{
    return m_core->cycle();
}

monitor::DeviceStates &MainWindow::deviceStates()
{
    return m_core->deviceStates();
}

config::RecipientList &MainWindow::recipients()
{
    return m_core->recipients();
}

int MainWindow::notificationMode() const
{
    return m_core->notificationMode();
}

void MainWindow::openDeviceTable()
{
    m_deviceTable->open();
}

DeviceWindow *MainWindow::openDeviceWindow(const monitor::DeviceKey &key)
{
    // For a new key operator[] inserts a null pointer, so "never opened" and "already destroyed"
    // are one case below. The reference points into the hash: nothing may insert or remove entries
    // while it is in use.
    QPointer<DeviceWindow> &window = m_deviceWindows[key];
    if (!window) {
        window = new DeviceWindow(key, deviceStates(), m_core->historySource());
        window->setFailCycles(m_core->alertGate().failCycles());
        // Takes the entry out when the window goes, so the hash does not collect null pointers.
        // The key is captured by value because it has to outlast this call.
        connect(window, &QObject::destroyed, this, [this, key] { m_deviceWindows.remove(key); });
        // Centred on the main window (which keeps its place while hidden), not at the screen's corner.
        window->move(frameGeometry().center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Shared by the Close button and the window's close request, so both store the settings before the
// window disappears.
void MainWindow::hideMonitor()
{
    saveSettings();
    hide();
}

// show() does nothing for a window that is already visible but covered; raise() and
// activateWindow() bring it forward.
void MainWindow::showMonitor()
{
    show();
    raise();
    activateWindow();
}

// Ignoring the event keeps Qt from closing the window, and hideMonitor then does the hiding. After
// the core's end the close is accepted and nothing is stored here.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_ending) {
        event->accept();
        return;
    }
    event->ignore();
    hideMonitor();
}

void MainWindow::reportError(int number, const QString &text)
{
    m_errors->report(number, text);
}

// A load is shown the same way as an edit by the user: list, address box, then a message if there
// is one.
void MainWindow::recipientsLoaded(const config::RecipientOutcome &outcome)
{
    applyRecipientOutcome(outcome);
}

void MainWindow::showRequested()
{
    showMonitor();
}

void MainWindow::hideRequested()
{
    // Unlike a close, the remote hide leaves the settings as they are stored.
    hide();
}

void MainWindow::anotherCopyRunning(const QString &detail)
{
    emit anotherCopyFound(detail);
}

void MainWindow::chooseNotificationMode(int mode)
{
    m_core->setNotificationMode(mode);
    config::writeText(config::setting::EmainNotification, QString::number(mode));
}

// The list widget is not touched here; LogListModel drops its rows on the log's cleared signal.
void MainWindow::clearLog()
{
    deviceLog().clear();
}

void MainWindow::pingDevices()
{
    // A sweep already running (a cycle's or an earlier click's) is not entered twice: the click
    // is dropped and the log is left to the running sweep.
    if (sweep().isRunning())
        return;
    // Cleared before the start, so that the log holds this sweep's lines and not those of an
    // earlier one.
    clearLog();
    sweep().start();
}

void MainWindow::sendLog()
{
    // Taken from the log rather than from the list, so lines still waiting for the next batch are
    // included.
    const QString report = notify::collectLog(deviceLog().lines(), QString());
    if (report.isEmpty()) {
        showWarning(tr("No log data is avaailable to be sent by email."), QMessageBox::Information);
        return;
    }
    // The sender is the box's present text, which may differ from the stored setting until the
    // window is next hidden.
    m_core->mail().sendNotification(tr("Telvar - Email Notification (All Devices)"), report,
                                    m_ui->uxEmailAccount->text(), recipients().entries());
}

// open() returns at once and the agent keeps running behind the box, so the box lives on the heap
// and deletes itself when closed.
void MainWindow::showWarning(const QString &text, QMessageBox::Icon icon)
{
    auto *box = new QMessageBox(icon, config::applicationTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The list is brought up to date before a message appears. An outcome without addressText leaves
// the box as typed, and at most one message is shown, a warning before an error.
void MainWindow::applyRecipientOutcome(const config::RecipientOutcome &outcome)
{
    mirrorRecipients();
    if (outcome.addressText)
        m_ui->uxEmailAddress->setText(*outcome.addressText);
    if (outcome.showsWarning())
        showWarning(outcome.message, QMessageBox::Warning);
    else if (outcome.showsErrorBox())
        m_errors->report(outcome.errorNumber, outcome.message);
}

void MainWindow::mirrorRecipients()
{
    m_mirroring = true;
    QListWidget *list = m_ui->uxEmailAddressList;
    const config::RecipientList &recipientList = recipients();
    const QStringList &entries = recipientList.entries();
    // The items are rebuilt only if the count or a text differs. A mere change of selection keeps
    // them, including the item whose double click is still being handled.
    if (list->count() != entries.size() || [&] {
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text() != entries.at(i))
                    return true;
            return false;
        }()) {
        list->clear();
        list->addItems(entries);
    }
    // A negative index means that no entry is selected; the highlight is then cleared as well as
    // the current row.
    list->setCurrentRow(recipientList.selectedIndex());
    if (recipientList.selectedIndex() < 0)
        list->clearSelection();
    m_ui->uxDeleteEmailAddress->setEnabled(recipientList.canDeleteSelected());
    m_ui->uxEditEmailAddress->setEnabled(recipientList.canEditSelected());
    m_mirroring = false;
}

// As with delete, edit and pick below, the recipient list decides and the outcome it returns is
// shown; the widget's items are not edited directly.
void MainWindow::addRecipient()
{
    applyRecipientOutcome(recipients().add(m_ui->uxEmailAddress->text()));
}

void MainWindow::deleteRecipient()
{
    applyRecipientOutcome(recipients().deleteSelected());
}

void MainWindow::editRecipient()
{
    applyRecipientOutcome(recipients().edit(m_ui->uxEmailAddress->text()));
}

void MainWindow::pickRecipient(int row)
{
    applyRecipientOutcome(recipients().pick(row));
}

} // namespace app
