#include "mainwindow.h"

#include "app/alertoptions.h"
#include "app/devicespage.h"
#include "app/devicewindow.h"
#include "app/errorboxqueue.h"
#include "app/loglistfeeder.h"
#include "app/progressbarfeeder.h"
#include "config/apptitle.h"
#include "config/numericvalue.h"
#include "config/settingsstore.h"
#include "inventory/deviceloader.h"
#include "monitor/cycleinputs.h"
#include "monitor/devicestates.h"
#include "monitor/scancycle.h"
#include "monitor/statefeed.h"
#include "notify/mailsender.h"
#include "notify/reportassembly.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "ui_mainwindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>

namespace app {

namespace {
QString readOption(const QString &name, const QVariant &defaultValue)
{
    return config::settings::readSetting(config::applicationTitle(), config::optionsSection(), name,
                                         defaultValue);
}

void writeOption(const QString &name, const QString &value)
{
    config::settings::writeSetting(config::applicationTitle(), config::optionsSection(), name, value);
}

// Error number shown when no ICMP socket can be had (the Winsock "permission denied" code).
constexpr int EchoServiceErrorNumber = 10013;
} // namespace

MainWindow::MainWindow(const AgentParts &parts, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_parts(parts), m_ui(std::make_unique<Ui::frmTelvarEmailAgent>()),
      m_recipients(QDir(parts.applicationFolder).filePath(QStringLiteral("TelvarEmailAgent.txt")))
{
    m_ui->setupUi(this);
    setFixedSize(528, 390);
    m_ui->uxStatus->setSizeGripEnabled(false);

    m_errors = new ErrorBoxQueue(this, this);
    m_log = new probe::DeviceLog(this);
    m_sweep = new probe::DeviceSweep(*m_parts.echo, *m_parts.table, *m_log, this);

    monitor::CycleInputs inputs;
    inputs.scanIntervalText = [this] { return m_ui->uxScanInterval->text(); };
    inputs.resendIntervalText = [this] { return m_ui->uxResendInterval->text(); };
    inputs.notificationMode = [this] { return int(m_notificationMode); };
    inputs.emailAccount = [this] { return m_ui->uxEmailAccount->text(); };
    inputs.recipients = [this] { return m_recipients.entries(); };
    m_cycle = new monitor::ScanCycle(*m_log, *m_parts.table, *m_parts.loader, *m_sweep, *m_parts.mail,
                                     std::move(inputs), this);
    m_states = new monitor::DeviceStates(this);
    m_feed = new monitor::StateFeed(*m_states, *m_parts.table, *m_parts.loader, *m_sweep, *m_parts.mail,
                                    *m_cycle, this);
    applyAlertOptions(m_parts.alerts, *m_sweep, *m_states, *m_cycle);
    m_devicesPage =
        new DevicesPage(*m_states, [this](const monitor::DeviceKey &key) { openDeviceWindow(key); });
    m_devicesPage->setObjectName(QStringLiteral("tabDevices"));
    m_ui->uxTab->addTab(m_devicesPage, tr("Devices"));
    m_remote = new RemoteControl(this);

    m_timerScanDevice.setObjectName(QStringLiteral("timerScanDevice"));
    m_timerScanDevice.setInterval(1000);

    connectControls();
    connectParts();
}

MainWindow::~MainWindow() = default;

void MainWindow::connectControls()
{
    auto *options = new QButtonGroup(this);
    options->setObjectName(QStringLiteral("uxEmailNotificationOption"));
    options->addButton(m_ui->uxEmailNotificationOption_0, 0);
    options->addButton(m_ui->uxEmailNotificationOption_1, 1);
    connect(options, &QButtonGroup::idClicked, this, &MainWindow::uxEmailNotificationOption_Click);

    connect(m_ui->uxClearLog, &QPushButton::clicked, this, &MainWindow::uxClearLog_Click);
    connect(m_ui->uxPingDevice, &QPushButton::clicked, this, &MainWindow::uxPingDevice_Click);
    connect(m_ui->uxSendEmail, &QPushButton::clicked, this, &MainWindow::uxSendEmail_Click);
    connect(m_ui->uxCloseProgram, &QPushButton::clicked, this, &MainWindow::HideMonitor);
    connect(m_ui->uxAddEmailAddress, &QPushButton::clicked, this, &MainWindow::uxAddEmailAddress_Click);
    connect(m_ui->uxDeleteEmailAddress, &QPushButton::clicked, this, &MainWindow::uxDeleteEmailAddress_Click);
    connect(m_ui->uxEditEmailAddress, &QPushButton::clicked, this, &MainWindow::uxEditEmailAddress_Click);
    connect(m_ui->uxEmailAddressList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        uxEmailAddressList_DblClick(m_ui->uxEmailAddressList->row(item));
    });
    connect(m_ui->uxEmailAddressList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_mirroring)
            m_recipients.select(row);
    });

    // The spin buttons write their value into the box like typing; typing a number within their
    // bounds moves them along, so a click continues from what the box shows.
    auto attach = [this](QLineEdit *box, QSpinBox *spin) {
        connect(spin, &QSpinBox::valueChanged, box,
                [box](int value) { box->setText(QString::number(value)); });
        connect(box, &QLineEdit::textChanged, spin, [spin](const QString &text) {
            bool ok = false;
            const int value = text.toInt(&ok);
            if (ok && value >= spin->minimum() && value <= spin->maximum()) {
                const QSignalBlocker blocker(spin);
                spin->setValue(value);
            }
        });
    };
    attach(m_ui->uxScanInterval, m_ui->UpDown1);
    attach(m_ui->uxResendInterval, m_ui->UpDown2);
    connect(m_ui->uxScanInterval, &QLineEdit::textChanged, m_cycle, &monitor::ScanCycle::setScanIntervalText);
}

void MainWindow::connectParts()
{
    m_logFeeder = new LogListFeeder(*m_log, *m_ui->uxLogList, this);
    // A sweep's last lines show as it ends, not a batch interval later.
    connect(m_sweep, &probe::DeviceSweep::finished, m_logFeeder, &LogListFeeder::flush);

    auto *progress = new ProgressBarFeeder(*m_ui->uxProgress, this);
    connect(m_sweep, &probe::DeviceSweep::progressed, progress, &ProgressBarFeeder::setValue);
    connect(m_sweep, &probe::DeviceSweep::progressEndChanged, progress, &ProgressBarFeeder::setMaximum);
    connect(m_sweep, &probe::DeviceSweep::progressStartChanged, progress, &ProgressBarFeeder::setMinimum);
    connect(m_sweep, &probe::DeviceSweep::progressShown, progress, &ProgressBarFeeder::setVisible);
    connect(m_sweep, &probe::DeviceSweep::runningChanged, this, [this](bool busy) {
        if (busy)
            setCursor(Qt::WaitCursor);
        else
            unsetCursor();
    });
    connect(m_sweep, &probe::DeviceSweep::echoServiceUnavailable, this, [this](const QString &reason) {
        if (m_echoProblemShown)
            return;
        m_echoProblemShown = true;
        m_errors->report(EchoServiceErrorNumber, reason);
    });

    connect(m_sweep, &probe::DeviceSweep::errorRaised, m_errors, &ErrorBoxQueue::report);
    connect(m_devicesPage, &DevicesPage::errorRaised, m_errors, &ErrorBoxQueue::report);
    connect(m_cycle, &monitor::ScanCycle::errorRaised, m_errors, &ErrorBoxQueue::report);
    connect(m_parts.loader, &inventory::DeviceLoader::errorRaised, m_errors, &ErrorBoxQueue::report);
    connect(m_parts.mail, &notify::MailSender::errorRaised, m_errors, &ErrorBoxQueue::report);

    connect(m_cycle, &monitor::ScanCycle::statusText, m_ui->uxStatus,
            [this](const QString &text) { m_ui->uxStatus->showMessage(text); });
    connect(&m_timerScanDevice, &QTimer::timeout, m_cycle, &monitor::ScanCycle::tick);

    connect(m_remote, &RemoteControl::showRequested, this, &MainWindow::ShowMonitor);
    connect(m_remote, &RemoteControl::hideRequested, this, &QWidget::hide);
    connect(m_remote, &RemoteControl::endRequested, this, &MainWindow::onRemoteEnd);
}

void MainWindow::Form_Load()
{
    m_ui->uxTab->setCurrentIndex(0);

    const QString scanInterval = readOption(QStringLiteral("ScanInterval"), 30);
    // The box's length limit is for typing; a longer stored value is still shown whole.
    m_ui->uxScanInterval->setMaxLength(std::max(3, int(scanInterval.size())));
    m_ui->uxScanInterval->setText(scanInterval);
    m_ui->uxEmailAccount->setText(readOption(QStringLiteral("EmailAccount"), QString()));
    m_ui->uxResendInterval->setText(readOption(QStringLiteral("ResendInterval"), 10));

    // A stored mode other than 1 (a hand-edited or damaged value) selects the first option.
    const config::NumericValue mode =
        config::numericValue(readOption(QStringLiteral("EmainNotification"), 0), config::NumericWidth::Int16);
    m_notificationMode = (!mode.overflow && mode.value == 1) ? 1 : 0;
    (m_notificationMode == 1 ? m_ui->uxEmailNotificationOption_1 : m_ui->uxEmailNotificationOption_0)
        ->setChecked(true);

    applyRecipientOutcome(m_recipients.load());

    m_parts.loader->load();

    m_cycle->setScanIntervalText(m_ui->uxScanInterval->text());

    m_remote->setAllowedHosts(readOption(QStringLiteral("RemoteControlHosts"), QString()));
    openRemoteControl();

    m_endRequested = false;

    setWindowTitle(windowTitle() +
                   QStringLiteral(" V%1.%2R%3").arg(MajorVersion).arg(MinorVersion).arg(Revision));
    m_timerScanDevice.start();
}

void MainWindow::openRemoteControl()
{
    switch (m_remote->open(m_parts.remotePort)) {
    case RemoteControl::BindResult::Bound:
        return;
    case RemoteControl::BindResult::InUse:
        emit anotherCopyRunning(m_remote->errorString());
        return;
    case RemoteControl::BindResult::NotPermitted:
        m_errors->report(
            EchoServiceErrorNumber,
            tr("The remote control port %1 cannot be opened: %2. The agent runs on without remote "
               "control. Grant the program the capability to bind it (setcap "
               "cap_net_raw,cap_net_bind_service=+ep on telvar-agent) or lower "
               "net.ipv4.ip_unprivileged_port_start to %1.")
                .arg(m_parts.remotePort)
                .arg(m_remote->errorString()));
        return;
    case RemoteControl::BindResult::Failed:
        m_errors->report(EchoServiceErrorNumber, tr("The remote control port %1 cannot be opened: %2.")
                                                     .arg(m_parts.remotePort)
                                                     .arg(m_remote->errorString()));
        return;
    }
}

void MainWindow::SaveSettings()
{
    writeOption(QStringLiteral("ScanInterval"), m_ui->uxScanInterval->text());
    writeOption(QStringLiteral("EmailAccount"), m_ui->uxEmailAccount->text());
    writeOption(QStringLiteral("ResendInterval"), m_ui->uxResendInterval->text());
}

void MainWindow::openDeviceWindow(const monitor::DeviceKey &key)
{
    auto *window = new DeviceWindow(key, *m_states, m_historySource);
    window->show();
}

void MainWindow::HideMonitor()
{
    SaveSettings();
    hide();
}

void MainWindow::ShowMonitor()
{
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_endRequested) {
        event->accept();
        return;
    }
    event->ignore();
    HideMonitor();
}

void MainWindow::onRemoteEnd()
{
    m_endRequested = true;
    if (m_parts.endProgram)
        m_parts.endProgram();
}

void MainWindow::uxEmailNotificationOption_Click(int index)
{
    m_notificationMode = qint16(index);
    writeOption(QStringLiteral("EmainNotification"), QString::number(index));
}

void MainWindow::uxClearLog_Click()
{
    m_log->clear();
}

void MainWindow::uxPingDevice_Click()
{
    // A sweep already running (a cycle's or an earlier click's) is not entered twice: the click
    // is dropped and the log is left to the running sweep.
    if (m_sweep->isRunning())
        return;
    uxClearLog_Click();
    m_sweep->start();
}

void MainWindow::uxSendEmail_Click()
{
    const QString report = notify::collectLog(m_log->lines(), QString());
    if (report.isEmpty()) {
        showWarning(tr("No log data is avaailable to be sent by email."), QMessageBox::Information);
        return;
    }
    m_parts.mail->sendNotification(tr("Telvar - Email Notification (All Devices)"), report,
                                   m_ui->uxEmailAccount->text(), m_recipients.entries());
}

void MainWindow::showWarning(const QString &text, QMessageBox::Icon icon)
{
    auto *box = new QMessageBox(icon, config::applicationTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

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
    const QStringList &entries = m_recipients.entries();
    if (list->count() != entries.size() || [&] {
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text() != entries.at(i))
                    return true;
            return false;
        }()) {
        list->clear();
        list->addItems(entries);
    }
    list->setCurrentRow(m_recipients.selectedIndex());
    if (m_recipients.selectedIndex() < 0)
        list->clearSelection();
    m_ui->uxDeleteEmailAddress->setEnabled(m_recipients.canDeleteSelected());
    m_ui->uxEditEmailAddress->setEnabled(m_recipients.canEditSelected());
    m_mirroring = false;
}

void MainWindow::uxAddEmailAddress_Click()
{
    applyRecipientOutcome(m_recipients.add(m_ui->uxEmailAddress->text()));
}

void MainWindow::uxDeleteEmailAddress_Click()
{
    applyRecipientOutcome(m_recipients.deleteSelected());
}

void MainWindow::uxEditEmailAddress_Click()
{
    applyRecipientOutcome(m_recipients.edit(m_ui->uxEmailAddress->text()));
}

void MainWindow::uxEmailAddressList_DblClick(int row)
{
    applyRecipientOutcome(m_recipients.pick(row));
}

} // namespace app
