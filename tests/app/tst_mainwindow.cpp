/*
 * Runs the real main window, with the agent core inside it, against fake loader, echo and mail
 * parts, and checks what a user or a remote datagram would see. Before a test function runs,
 * init() points the settings and history paths at fresh temporary folders and renews the fakes.
 * The test then fills in loader rows, echo outcomes, alert options or files, and only after that
 * calls makeWindow(), which starts and shows the window. Device loading, sweeps and datagrams
 * finish through the event loop, so their results are awaited with the QTRY_ macros. The window
 * borrows the fakes by raw pointer and has to be gone before the next init() replaces them.
 */
#include "agent/agentcore.h"
#include "agent/agentservices.h"
#include "agent/peercredentials.h"
#include "app/devicealertmenu.h"
#include "app/devicefilterproxy.h"
#include "app/devicespage.h"
#include "app/devicetablemodel.h"
#include "app/devicetablewindow.h"
#include "app/devicewindow.h"
#include "app/errorboxqueue.h"
#include "app/mainwindow.h"
#include "common/fakedeviceloader.h"
#include "common/fakeechotransport.h"
#include "common/fakemailsender.h"
#include "common/testfiles.h"
#include "history/historyreader.h"
#include "monitor/devicestates.h"
#include "probe/devicelog.h"
#include "probe/devicesweep.h"
#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using app::MainWindow;

// The settings cases read and write the store's Linux INI file; on Windows the store is the
// registry, whose rules tst_settingsregistry checks.
#ifdef Q_OS_WIN
constexpr bool SettingsInIniFile = false;
#else
constexpr bool SettingsInIniFile = true;
#endif

// One object serves the whole run, so whatever a test changes in the fields stays until init()
// resets it. Qt Test calls init() and cleanup() around each test function, and for data-driven
// ones around each row.
class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void controlsAndTheirInitialTexts_data();
    void controlsAndTheirInitialTexts();
    void windowIsFixedSizeWithCloseBoxOnly();
    void firstStartShowsDefaults();
    void storedSettingsAreLoaded();
    void closeRequestsSaveAndHide_data();
    void closeRequestsSaveAndHide();
    void emptiedScanBoxComesBackEmpty();
    void captionSuffixOnceOverHideAndShow();
    void optionClickIsStoredAtOnce();
    void remoteHideAndShowKeepStateAndSettings();
    void remoteEndEndsWithoutSaving();
    void pingDeviceLogsEveryDeviceInTableOrder();
    void sendEmailWithEmptyLogTellsTheUser();
    void sendEmailMailsTheWholeLog();
    void invalidRecipientIsRefusedWithAWarning();
    void deviceTableHasAWindowOfItsOwn();
    void oneWindowPerDevice();
    void devicesMenuActsOnTheRunningAgent();

private:
    // May be called again within a test to imitate a restart: the second window gets the same
    // folders, table and fakes, so it finds what the first one stored.
    std::unique_ptr<MainWindow> makeWindow();
    QString settingsFile() const;
    QByteArray settingsBytes() const;

    // Holds the settings and, below it, the history data. It is a pointer so that init() can swap
    // in a new folder; QTemporaryDir deletes its folder when it is destroyed.
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<QTemporaryDir> m_appFolder;
    // Passed by address to both the loader and the window. It is a plain member, so that address
    // stays the same for the whole run and only the contents are reset.
    inventory::DeviceTable m_table;
    std::unique_ptr<fakes::FakeDeviceLoader> m_loader;
    std::unique_ptr<fakes::FakeEchoTransport> m_echo;
    std::unique_ptr<fakes::FakeMailSender> m_mail;
    // Read once, in makeWindow(). A test that wants other alert options sets them before making
    // its window.
    agent::AlertOptions m_alerts;
    // Counts the core's ended signal, which lets a test tell a window that was merely hidden from
    // an agent that was told to end.
    int m_endCalls = 0;
};

void tst_MainWindow::init()
{
    // The new folder is created before the assignment deletes the old one, so two tests in a row
    // don't get the same path and nothing stored by one can be read by the next.
    m_config = std::make_unique<QTemporaryDir>();
    m_appFolder = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", m_config->path().toUtf8());
    // Points at a folder that is not created, so that system-wide settings files can't supply
    // values where a test expects the defaults.
    qputenv("XDG_CONFIG_DIRS", m_config->filePath(QStringLiteral("nowhere")).toUtf8());
    // The history file, too, is this test's own.
    qputenv("XDG_DATA_HOME", m_config->filePath(QStringLiteral("data")).toUtf8());
    // QSettings reads XDG_CONFIG_HOME once per process.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config->path());
    m_table = {};
    // The loader works on m_table, so the table is emptied first and a test begins with no devices
    // unless it sets m_loader->rows.
    m_loader = std::make_unique<fakes::FakeDeviceLoader>(m_table, &QDateTime::currentDateTime);
    m_echo = std::make_unique<fakes::FakeEchoTransport>();
    // Every echo completes; unlisted addresses time out.
    m_echo->script = QHash<QString, fakes::EchoOutcome>{};
    m_mail = std::make_unique<fakes::FakeMailSender>();
    m_alerts = {};
    m_endCalls = 0;
}

// Boxes that are children of a test's window are destroyed with it, because the window is a local
// variable of the test. This catches message boxes that are still around, so a later test does not
// meet them. deleteLater() leaves the deletion to the event loop.
void tst_MainWindow::cleanup()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (qobject_cast<QMessageBox *>(w))
            w->deleteLater();
}

// Builds the window in the order the tests depend on: gather the parts, construct, connect the end
// counter, start, show. It returns without waiting for the device table, so tests that need
// devices wait for them themselves.
std::unique_ptr<MainWindow> tst_MainWindow::makeWindow()
{
    // The table, loader, echo and mail entries are raw pointers; ownership stays with the test
    // object.
    agent::AgentParts parts;
    parts.table = &m_table;
    parts.loader = m_loader.get();
    parts.echo = m_echo.get();
    parts.mail = m_mail.get();
    parts.applicationFolder = m_appFolder->path();
    // Port 0 lets the system pick a free port, so parallel runs don't collide. Tests that send
    // datagrams ask remoteControl().localPort() for the real number.
    parts.remotePort = 0;
    parts.alerts = m_alerts;
    auto window = std::make_unique<MainWindow>(parts);
    // Connected before start(), so that an end signalled during the start would be counted too.
    // The window is the context object, which drops the connection when the window goes.
    QObject::connect(&window->core(), &agent::AgentCore::ended, window.get(), [this] { ++m_endCalls; });
    window->start();
    window->show();
    return window;
}

QString tst_MainWindow::settingsFile() const
{
    return m_config->filePath(QStringLiteral("TelvarDeviceMonitoring/Options.ini"));
}

// Taken before and after an action, the raw bytes show whether anything at all was saved, without
// naming single keys.
QByteArray tst_MainWindow::settingsBytes() const
{
    return testfiles::readFile(settingsFile());
}

void tst_MainWindow::controlsAndTheirInitialTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");

    // The name doubles as the row's tag, so a failure report says which control is wrong. Captions
    // are compared character for character and have to match the form exactly, spelling and full
    // stops included.
    auto row = [](const char *name, const char *cls, const char *text) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls)
                            << QString::fromLatin1(text);
    };
    // Controls whose text the test does not read, such as lists, spin boxes and bars, have an
    // empty string here because that is what the test's variable keeps for them.
    row("uxLogList", "QListView", "");
    row("uxSendEmail", "QPushButton", "Send Email");
    row("uxClearLog", "QPushButton", "Clear Log");
    row("uxPingDevice", "QPushButton", "Ping Device");
    row("uxCloseProgram", "QPushButton", "Close");
    row("uxScanInterval", "QLineEdit", "30");
    row("uxEmailAddress", "QLineEdit", "");
    row("uxAddEmailAddress", "QPushButton", "Add");
    row("uxEmailAddressList", "QListWidget", "");
    row("uxDeleteEmailAddress", "QPushButton", "Delete");
    row("uxEditEmailAddress", "QPushButton", "Edit");
    row("uxEmailAccount", "QLineEdit", "");
    row("uxEmailNotificationOption_0", "QRadioButton",
        "Send disconneced device information by email after completing the process of pinging devices");
    row("uxEmailNotificationOption_1", "QRadioButton",
        "Send device information by email if is disconnected last than");
    row("uxResendInterval", "QLineEdit", "10");
    row("labelScanInterval", "QLabel", "Ping connected device every per");
    row("labelSeconds", "QLabel", "seconds.");
    row("labelRecipients", "QLabel", "Send the disconnected device information to below email address:");
    row("labelEmailAddress", "QLabel", "Email Address:");
    row("labelMinutes", "QLabel", "minutes.");
    row("frameEmailNotification", "QGroupBox", "Email Notification");
    row("UpDown1", "QSpinBox", "");
    row("UpDown2", "QSpinBox", "");
    row("uxProgress", "QProgressBar", "");
    row("uxStatus", "QStatusBar", "");
}

void tst_MainWindow::controlsAndTheirInitialTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);

    auto window = makeWindow();
    // Found by object name at any depth, so moving a control to another page or layout does not
    // break its row, while renaming it does.
    QWidget *control = window->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    // This compares the exact class. A promoted subclass with its own Q_OBJECT would still pass a
    // qobject_cast but fails here.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
    // Stays empty when no branch below matches. Push buttons and radio buttons share the
    // QAbstractButton branch, and a group box gives its title.
    QString shown;
    if (auto *b = qobject_cast<QAbstractButton *>(control))
        shown = b->text();
    else if (auto *e = qobject_cast<QLineEdit *>(control))
        shown = e->text();
    else if (auto *l = qobject_cast<QLabel *>(control))
        shown = l->text();
    else if (auto *g = qobject_cast<QGroupBox *>(control))
        shown = g->title();
    QCOMPARE(shown, text);

    // Visibility at start: the progress bar and the account box are hidden, the rest is on its page.
    const bool hidden = name == QLatin1String("uxProgress") || name == QLatin1String("uxEmailAccount");
    // A control on a tab page that is not current is not visible to the window, yet it was never
    // hidden itself, so isHidden() is false and it counts as shown. For
    // uxEmailNotificationOption_1 that is false || true, which equals !false. uxProgress passes
    // only if both halves are false.
    QCOMPARE(control->isVisibleTo(window.get()) || control->isHidden() == false, !hidden);
}

void tst_MainWindow::windowIsFixedSizeWithCloseBoxOnly()
{
    auto window = makeWindow();
    QCOMPARE(window->size(), QSize(528, 390));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    auto &ui = window->ui();
    QCOMPARE(ui.uxTab->count(), 3);
    QCOMPARE(ui.uxTab->tabText(0), QStringLiteral("Log"));
    QCOMPARE(ui.uxTab->tabText(1), QStringLiteral("Options"));
    QCOMPARE(ui.uxTab->tabText(2), QStringLiteral("Devices"));
    QCOMPARE(ui.uxTab->currentIndex(), 0);
    QCOMPARE(ui.uxScanInterval->maxLength(), 3);
    QVERIFY(ui.uxScanInterval->alignment().testFlag(Qt::AlignRight));
    QVERIFY(ui.uxResendInterval->alignment().testFlag(Qt::AlignRight));
}

void tst_MainWindow::firstStartShowsDefaults()
{
    auto window = makeWindow();
    auto &ui = window->ui();
    QCOMPARE(ui.uxScanInterval->text(), QStringLiteral("30"));
    QCOMPARE(ui.uxResendInterval->text(), QStringLiteral("10"));
    QCOMPARE(ui.uxEmailAccount->text(), QString());
    QVERIFY(ui.uxEmailNotificationOption_0->isChecked());
    QCOMPARE(window->notificationMode(), 0);
    QCOMPARE(window->windowTitle(), QStringLiteral("Telvar - Device Monitoring V1.0R0"));
    // With no recipient file both list buttons start disabled.
    QVERIFY(!ui.uxDeleteEmailAddress->isEnabled());
    QVERIFY(!ui.uxEditEmailAddress->isEnabled());
    // The start asks for the device table exactly once, and has done so by the time makeWindow()
    // returns.
    QCOMPARE(m_loader->loadCount, 1);
}

// The file has to exist before makeWindow(), since the window takes its values from it as it
// starts.
void tst_MainWindow::storedSettingsAreLoaded()
{
    if (!SettingsInIniFile)
        QSKIP("reads and writes the settings as a Linux INI file");
    // QFile::open() does not create missing folders, so the settings folder is made first.
    QDir().mkpath(m_config->filePath(QStringLiteral("TelvarDeviceMonitoring")));
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The values are chosen to be unusual: 1000 is longer than the box's limit of three
    // characters, and abc is no number but must still be shown as it stands. EmainNotification is
    // the key's actual spelling and has to stay that way to be found.
    file.write("[General]\nScanInterval=1000\nEmailAccount=agent@example.com\nResendInterval=abc\n"
               "EmainNotification=1\n");
    // Closing flushes the buffered text to disk; without it the window could start from an empty
    // file.
    file.close();

    auto window = makeWindow();
    auto &ui = window->ui();
    // QLineEdit cuts text given to setText() at its maxLength, so four digits in a box limited to
    // 3 show that the stored value is displayed by a path that respects its full length.
    QCOMPARE(ui.uxScanInterval->text(), QStringLiteral("1000")); // shown whole, not cut to 3
    QCOMPARE(ui.uxEmailAccount->text(), QStringLiteral("agent@example.com"));
    QCOMPARE(ui.uxResendInterval->text(), QStringLiteral("abc"));
    QVERIFY(ui.uxEmailNotificationOption_1->isChecked());
    QCOMPARE(window->notificationMode(), 1);
}

void tst_MainWindow::closeRequestsSaveAndHide_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close box") << QStringLiteral("closeBox");
    QTest::newRow("Close button") << QStringLiteral("button");
}

void tst_MainWindow::closeRequestsSaveAndHide()
{
    if (!SettingsInIniFile)
        QSKIP("reads and writes the settings as a Linux INI file");
    QFETCH(QString, how);
    auto window = makeWindow();
    // A QPointer turns null when the widget is deleted, which the unique_ptr would not notice. It
    // is what proves below that the window was only hidden.
    QPointer<QWidget> guard = window.get();
    auto &ui = window->ui();
    ui.uxScanInterval->setText(QStringLiteral("45"));
    ui.uxEmailAccount->setText(QStringLiteral("sender@example.com"));
    ui.uxResendInterval->setText(QStringLiteral("7"));

    if (how == QLatin1String("closeBox"))
        QVERIFY(!window->close()); // the close request is refused ...
    else
        QTest::mouseClick(ui.uxCloseProgram, Qt::LeftButton);

    QVERIFY(!window->isVisible()); // ... and the window hidden, not destroyed
    QVERIFY(guard);
    QSettings stored(settingsFile(), QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("ScanInterval")).toString(), QStringLiteral("45"));
    QCOMPARE(stored.value(QStringLiteral("EmailAccount")).toString(), QStringLiteral("sender@example.com"));
    QCOMPARE(stored.value(QStringLiteral("ResendInterval")).toString(), QStringLiteral("7"));
    // Closing the window hides it and leaves the agent running.
    QCOMPARE(m_endCalls, 0);
}

// A stored empty value has to be told apart from a missing one: a missing ScanInterval would bring
// back the default 30, as on a first start.
void tst_MainWindow::emptiedScanBoxComesBackEmpty()
{
    {
        // The inner block destroys the first window before the second is made, so the second can
        // only know the value from the store.
        auto window = makeWindow();
        window->ui().uxScanInterval->clear();
        window->close();
    }
    auto next = makeWindow();
    QCOMPARE(next->ui().uxScanInterval->text(), QString());
}

void tst_MainWindow::captionSuffixOnceOverHideAndShow()
{
    auto window = makeWindow();
    // Several rounds are needed because a suffix added at each show would pile up, while one round
    // might still look right.
    for (int i = 0; i < 3; ++i) {
        window->close();
        window->showMonitor();
    }
    QCOMPARE(window->windowTitle(), QStringLiteral("Telvar - Device Monitoring V1.0R0"));
}

void tst_MainWindow::optionClickIsStoredAtOnce()
{
    if (!SettingsInIniFile)
        QSKIP("reads and writes the settings as a Linux INI file");
    auto window = makeWindow();
    window->ui().uxTab->setCurrentIndex(1);
    // The point lies near the left edge, on the radio button's indicator. QTest clicks the centre
    // by default, which in a button wider than its label can miss the part that reacts.
    QTest::mouseClick(window->ui().uxEmailNotificationOption_1, Qt::LeftButton, {}, QPoint(5, 10));
    QCOMPARE(window->notificationMode(), 1);
    // The window has not been closed here, so the value can only come from the click itself.
    QCOMPARE(
        QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("EmainNotification")).toString(),
        QStringLiteral("1"));
    QTest::mouseClick(window->ui().uxEmailNotificationOption_0, Qt::LeftButton, {}, QPoint(5, 10));
    QCOMPARE(window->notificationMode(), 0);
    QCOMPARE(
        QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("EmainNotification")).toString(),
        QStringLiteral("0"));
}

void tst_MainWindow::remoteHideAndShowKeepStateAndSettings()
{
    auto window = makeWindow();
    auto &ui = window->ui();
    ui.uxTab->setCurrentIndex(1);
    ui.uxScanInterval->setText(QStringLiteral("12"));
    window->deviceLog().append(QStringLiteral("OK- a line"));
    // Taken after the scan box was changed to 12 without saving. If the remote hide saved
    // anything, the new value would make the bytes differ at the end.
    const QByteArray before = settingsBytes();

    QUdpSocket sender;
    // The port was chosen by the system, so it has to be asked for once the window has started.
    const quint16 port = window->core().remoteControl().localPort();
    sender.writeDatagram("H", QHostAddress::LocalHost, port);
    QTRY_VERIFY(!window->isVisible());
    sender.writeDatagram("H", QHostAddress::LocalHost, port); // hidden stays hidden
    sender.writeDatagram("p", QHostAddress::LocalHost, port); // ignored
    sender.writeDatagram("P", QHostAddress::LocalHost, port);
    QTRY_VERIFY(window->isVisible());

    QCOMPARE(ui.uxTab->currentIndex(), 1);
    QCOMPARE(ui.uxScanInterval->text(), QStringLiteral("12"));
    QCOMPARE(ui.uxLogList->model()->rowCount(), 1);
    QCOMPARE(settingsBytes(), before); // a remote hide saves nothing
}

void tst_MainWindow::remoteEndEndsWithoutSaving()
{
    auto window = makeWindow();
    window->ui().uxScanInterval->setText(QStringLiteral("99"));
    // As with the remote hide, the unsaved 99 would show up in these bytes if ending the agent
    // wrote the settings.
    const QByteArray before = settingsBytes();
    QUdpSocket sender;
    sender.writeDatagram("E", QHostAddress::LocalHost, window->core().remoteControl().localPort());
    QTRY_COMPARE(m_endCalls, 1);
    QCOMPARE(settingsBytes(), before);
    // Once the end is requested a close request is no longer refused.
    QVERIFY(window->close());
}

void tst_MainWindow::pingDeviceLogsEveryDeviceInTableOrder()
{
    m_loader->rows = {{QStringLiteral("127.0.0.1"), QStringLiteral("Door"), 1, {}},
                      {QStringLiteral("127.0.0.9"), QStringLiteral("Gate"), -2, {}},
                      {QStringLiteral("0.0.0.0"), QStringLiteral("Unset"), 3, {}}};
    // Only Door has a scripted outcome. Gate has none and times out, so the expected log reads OK,
    // ER, ER in table order.
    m_echo->script->insert(QStringLiteral("127.0.0.1"), fakes::EchoOutcome{0, 1});
    auto window = makeWindow();
    // The table is filled through the event loop. A click before that would start the sweep
    // without the three devices.
    QTRY_COMPARE(m_table.Devices.size(), 3);
    auto &ui = window->ui();
    window->deviceLog().append(QStringLiteral("old line")); // Ping Device starts from a cleared log
    // Records the row count at the moment the sweep reports its end. It stays -1 if the signal has
    // not come, which the comparison with 3 would reveal.
    int shownAtEnd = -1;
    connect(&window->sweep(), &probe::DeviceSweep::finished, this,
            [&] { shownAtEnd = ui.uxLogList->model()->rowCount(); });

    QTest::mouseClick(ui.uxPingDevice, Qt::LeftButton);
    // Exactly three rows also proves the clearing: with the old line kept there would be four.
    QTRY_COMPARE(ui.uxLogList->model()->rowCount(), 3);
    // The last lines show as the sweep ends, not a batch interval later.
    QCOMPARE(shownAtEnd, 3);
    const auto line = [&](int row) { return ui.uxLogList->model()->index(row, 0).data().toString(); };
    QVERIFY(line(0).startsWith(QStringLiteral("OK- Date/Time: ")));
    QVERIFY(line(0).contains(QStringLiteral(", IP: 127.0.0.1 (Door/1), Time : ")));
    QVERIFY(line(1).startsWith(QStringLiteral("ER- ")));
    QVERIFY(line(1).contains(QStringLiteral("(Gate/-2)")));
    QVERIFY(line(2).startsWith(QStringLiteral("ER- ")));
    QTRY_VERIFY(!window->sweep().isRunning());
    QVERIFY(ui.uxProgress->isHidden());
    // The maximum is one more than the number of devices: 4 for three rows.
    QCOMPARE(ui.uxProgress->maximum(), 4);
    QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
    // Two devices failed, yet a sweep started by hand sends no mail by itself.
    QVERIFY(m_mail->mails.isEmpty());
}

void tst_MainWindow::sendEmailWithEmptyLogTellsTheUser()
{
    auto window = makeWindow();
    QTest::mouseClick(window->ui().uxSendEmail, Qt::LeftButton);
    QMessageBox *box = nullptr;
    // The assignment sits inside the macro so that the search is repeated until a box turns up.
    // The click has already returned by then, so the box must not be opened with a blocking
    // exec(), or the test would hang in mouseClick().
    QTRY_VERIFY((box = window->findChild<QMessageBox *>()));
    QCOMPARE(box->text(), QStringLiteral("No log data is avaailable to be sent by email."));
    QCOMPARE(box->windowTitle(), QStringLiteral("TelvarDeviceMonitoring"));
    QCOMPARE(box->icon(), QMessageBox::Information);
    QVERIFY(m_mail->mails.isEmpty());
}

void tst_MainWindow::sendEmailMailsTheWholeLog()
{
    // The recipient file is written before the window is made, one address per line with CRLF
    // ends, the same form the window uses when it saves the list.
    QFile recipients(m_appFolder->filePath(QStringLiteral("TelvarEmailAgent.txt")));
    QVERIFY(recipients.open(QIODevice::WriteOnly));
    recipients.write("one@example.com\r\ntwo@example.com\r\n");
    recipients.close();
    auto window = makeWindow();
    window->ui().uxEmailAccount->setText(QStringLiteral("agent@example.com"));
    window->deviceLog().append(QStringLiteral("OK- first"));
    window->deviceLog().append(QStringLiteral("ER- second"));

    QTest::mouseClick(window->ui().uxSendEmail, Qt::LeftButton);
    // Checked without waiting: the mail reaches the sender during the click. Both log lines must
    // be in it although they were appended just before and the list may not show them yet.
    QCOMPARE(m_mail->mails.size(), 1);
    const fakes::FakeMailSender::Mail &call = m_mail->mails.first();
    QCOMPARE(call.subject, QStringLiteral("Telvar - Email Notification (All Devices)"));
    QCOMPARE(call.body, QStringLiteral("OK- first\r\nER- second\r\n"));
    QCOMPARE(call.account, QStringLiteral("agent@example.com"));
    QCOMPARE(call.recipients,
             (QStringList{QStringLiteral("one@example.com"), QStringLiteral("two@example.com")}));
}

void tst_MainWindow::invalidRecipientIsRefusedWithAWarning()
{
    auto window = makeWindow();
    auto &ui = window->ui();
    // Two @ signs make the address invalid. It must be refused without being lost: the list stays
    // empty and the text stays in the box for correction.
    ui.uxEmailAddress->setText(QStringLiteral("a@b@c.d"));
    QTest::mouseClick(ui.uxAddEmailAddress, Qt::LeftButton);
    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = window->findChild<QMessageBox *>()));
    QCOMPARE(box->text(), QStringLiteral("a@b@c.d is not a valid email address"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->windowTitle(), QStringLiteral("TelvarDeviceMonitoring"));
    QCOMPARE(ui.uxEmailAddressList->count(), 0);
    QCOMPARE(ui.uxEmailAddress->text(), QStringLiteral("a@b@c.d"));
    box->close();

    ui.uxEmailAddress->setText(QStringLiteral("ok@example.com"));
    QTest::mouseClick(ui.uxAddEmailAddress, Qt::LeftButton);
    QCOMPARE(ui.uxEmailAddressList->count(), 1);
    // The new address becomes the current row, so Delete is enabled right after adding.
    QCOMPARE(ui.uxEmailAddressList->currentRow(), 0);
    QVERIFY(ui.uxDeleteEmailAddress->isEnabled());
    QFile saved(m_appFolder->filePath(QStringLiteral("TelvarEmailAgent.txt")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The list is written as soon as an address is added, without closing the window.
    QCOMPARE(saved.readAll(), QByteArray("ok@example.com\r\n"));
}

void tst_MainWindow::deviceTableHasAWindowOfItsOwn()
{
    m_loader->rows = {{QStringLiteral("127.0.0.1"), QStringLiteral("Door"), 1, {}},
                      {QStringLiteral("127.0.0.9"), QStringLiteral("Gate"), 2, {}}};
    auto window = makeWindow();
    // size_t(2) gives QCOMPARE the same type on both sides.
    QTRY_COMPARE(window->deviceStates().devices().size(), size_t(2));
    // The main window keeps its size; the Devices tab sums up and opens the table.
    QCOMPARE(window->size(), QSize(528, 390));
    auto *summary = window->findChild<QLabel *>(QStringLiteral("uxDevicesTabSummary"));
    QVERIFY(summary);
    QCOMPARE(summary->text(), QStringLiteral("2 devices, not probed yet"));
    // This reference belongs to the window and must not be used after window.reset() below.
    app::DeviceTableWindow &table = window->deviceTable();
    QVERIFY(!table.isVisible());
    window->findChild<QPushButton *>(QStringLiteral("uxOpenDeviceTable"))->click();
    QVERIFY(table.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QCOMPARE(table.size(), table.defaultSize());
    QCOMPARE(table.page().table()->model()->rowCount(), 2);

    // Its size and place are kept with the window state, not with the Options values.
    table.resize(table.defaultSize() - QSize(50, 40));
    // Copied as a value, because the table window it came from is gone when the restarted one is
    // compared with it.
    const QSize changed = table.size();
    table.close();
    QVERIFY(!table.isVisible());
    QVERIFY(!settingsBytes().contains("DeviceTable"));
    // Destroying the first window before making the second imitates a restart, so the size can
    // only come from what was stored.
    window.reset();
    auto again = makeWindow();
    again->openDeviceTable();
    QVERIFY(QTest::qWaitForWindowExposed(&again->deviceTable()));
    QCOMPARE(again->deviceTable().size(), changed);

    // Ctrl+T in the main window opens it too (Ctrl+D would be taken by a focused text box).
    again->deviceTable().close();
    // A message box of the window's would hold the keyboard.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox *>(widget))
            widget->close();
    // Qt matches shortcuts against the active window, so the main window has to be active before
    // the key is sent; otherwise the key press would do nothing.
    again->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(again.get()));
    QTest::keyClick(again.get(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(again->deviceTable().isVisible());
}

void tst_MainWindow::oneWindowPerDevice()
{
    m_loader->rows = {{QStringLiteral("127.0.0.1"), QStringLiteral("Door"), 1, {}},
                      {QStringLiteral("127.0.0.9"), QStringLiteral("Gate"), 2, {}}};
    auto window = makeWindow();
    QTRY_COMPARE(window->deviceStates().devices().size(), size_t(2));
    // Counts the visible device windows of the whole application. The condition is a bool, so each
    // widget adds 0 or 1.
    const auto deviceWindows = [] {
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            count += qobject_cast<app::DeviceWindow *>(widget) && widget->isVisible();
        return count;
    };
    // A device is identified by address and number together, not by its name.
    const monitor::DeviceKey door{QStringLiteral("127.0.0.1"), 1};
    QPointer<app::DeviceWindow> first = window->openDeviceWindow(door);
    // The position is compared only once the window is on screen, when its frame is known.
    // manhattanLength() adds the two distances: 15 across and 20 down gives 35 and passes, 20 and
    // 20 gives 40 and fails.
    QVERIFY(QTest::qWaitForWindowExposed(first));
    // Centred on the main window, not in the screen's corner.
    QVERIFY((first->frameGeometry().center() - window->frameGeometry().center()).manhattanLength() < 40);
    QCOMPARE(window->openDeviceWindow(door), first.data());
    QCOMPARE(deviceWindows(), 1);
    QPointer<app::DeviceWindow> second = window->openDeviceWindow({QStringLiteral("127.0.0.9"), 2});
    QVERIFY(second != first);
    QCOMPARE(deviceWindows(), 2);
    // A closed window is gone; opening the device again makes a new one.
    first->close();
    // The deletion may need another turn of the event loop after close(), hence the wait.
    QTRY_VERIFY(first.isNull());
    QVERIFY(window->openDeviceWindow(door));
    QCOMPARE(deviceWindows(), 2);
    // Device windows that are still open go down with the main window at once, so no waiting is
    // needed for the check that follows.
    window.reset();
    QVERIFY(second.isNull());
}

void tst_MainWindow::devicesMenuActsOnTheRunningAgent()
{
    // Set before makeWindow(), which hands the options to the agent.
    m_alerts.failCycles = 3;
    m_loader->rows = {{QStringLiteral("127.0.0.1"), QStringLiteral("Door"), 1, {}},
                      {QStringLiteral("127.0.0.9"), QStringLiteral("Gate"), 2, {}}};
    m_echo->script->insert(QStringLiteral("127.0.0.1"), fakes::EchoOutcome{0, 1});
    auto window = makeWindow();
    QTRY_COMPARE(window->deviceStates().devices().size(), size_t(2));
    const monitor::DeviceKey gate{QStringLiteral("127.0.0.9"), 2};
    QTest::mouseClick(window->ui().uxPingDevice, Qt::LeftButton);
    QTRY_VERIFY(window->deviceStates().find(gate)->status == monitor::DeviceStatus::Silent);

    // The table and the device window count the silent cycles against the agent's FailCycles.
    app::DevicesPage &page = window->devicesPage();
    // This is a row of the source model, not of the table on screen, and it has to be mapped
    // before it is used for a selection.
    const int row = page.model().rowOf(gate);
    // A cycle of its own may have come before the click.
    const int silentCycles = window->deviceStates().find(gate)->failuresInRow;
    // The text below reads "n of 3", so the count must be at least one failed cycle and still
    // short of three. One silent cycle gives "Silent (1 of 3)".
    QVERIFY(silentCycles >= 1 && silentCycles < 3);
    const QString progress = QStringLiteral("Silent (%1 of 3)").arg(silentCycles);
    QCOMPARE(page.model().index(row, app::DeviceTableModel::StatusColumn).data().toString(), progress);
    QPointer<app::DeviceWindow> deviceWindow = window->openDeviceWindow(gate);
    QVERIFY2(deviceWindow->stateLabel()->text().startsWith(progress + QStringLiteral(" since ")),
             qPrintable(deviceWindow->stateLabel()->text()));

    // The table shows the proxy, whose sorting and filtering can place the gate in another row
    // than the model does. Selecting the unmapped row could mute the wrong device.
    page.table()->selectRow(page.proxy().mapFromSource(page.model().index(row, 0)).row());
    // Triggering the action directly spares the test from opening the menu; it acts on the row
    // selected just before.
    page.findChild<QAction *>(QStringLiteral("uxMuteUntilAnswer"))->trigger();
    const QString who = agent::ownUserName();
    // Takes the first three words only, so "Muted by tester" is compared and whatever follows is
    // left out.
    QCOMPARE(deviceWindow->holdLabel()->text().section(u' ', 0, 2), QStringLiteral("Muted by ") + who);

    // Kept in the history as a mute from the command line is.
    const QString path = agent::AgentServices::dataFolder() + QStringLiteral("/history.sqlite");
    // Opens a new reader at each try, and returns an empty list while the file can't be opened, so
    // QTRY_COMPARE simply tries again until the hold has been written.
    const auto kept = [&] {
        history::HistoryReader reader;
        if (!reader.open(path))
            return QList<history::DeviceHold>();
        return reader.holds();
    };
    QTRY_COMPARE(kept().size(), 1);
    // Copied, because kept() returns a temporary list that is gone after this statement.
    const history::DeviceHold hold = kept().first();
    QCOMPARE(hold.kind, history::DeviceHold::Kind::Mute);
    QCOMPARE(hold.key.address, gate.address);
    QCOMPARE(hold.key.machNo, gate.machNo);
    QCOMPARE(hold.by, who);
    // A mute that lasts until the device answers has no end time, which is kept as an invalid
    // date.
    QVERIFY(!hold.until.isValid());
    deviceWindow->close();
}

// QTEST_MAIN supplies main() with the application object. The moc file is included after the class
// because a Q_OBJECT class defined in a .cpp file needs its generated code compiled here.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
