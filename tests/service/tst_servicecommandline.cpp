#include "agent/commandline.h"

#include <QTest>

using agent::CommandLine;

namespace {
// The service modes exist only where the platform's service manager needs them.
#ifdef Q_OS_WIN
constexpr bool ServiceModes = true;
#else
constexpr bool ServiceModes = false;
#endif
} // namespace

// The service options of the command line: on Windows each is a mode of its own that goes with
// nothing else; on Linux, where systemd runs --headless, they are unknown options.
class tst_ServiceCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void modes_data();
    void modes();
    void helpNamesThem();
};

void tst_ServiceCommandLine::modes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("windowsMode"); // CommandLine::Mode on Windows
    QTest::addColumn<int>("linuxMode");
    QTest::addColumn<QString>("errorPart"); // in the error text of an Invalid result

    const auto row = [](const char *name, QStringList arguments, CommandLine::Mode windows,
                        CommandLine::Mode elsewhere, const QString &errorPart) {
        QTest::newRow(name) << arguments << int(windows) << int(elsewhere) << errorPart;
    };
    using Mode = CommandLine::Mode;
    row("install", {QStringLiteral("--install-service")}, Mode::InstallService, Mode::Invalid,
        ServiceModes ? QString() : QStringLiteral("Unknown option 'install-service'"));
    row("uninstall", {QStringLiteral("--uninstall-service")}, Mode::UninstallService, Mode::Invalid,
        ServiceModes ? QString() : QStringLiteral("Unknown option 'uninstall-service'"));
    row("service", {QStringLiteral("--service")}, Mode::Service, Mode::Invalid,
        ServiceModes ? QString() : QStringLiteral("Unknown option 'service'"));
    row("install and uninstall", {QStringLiteral("--install-service"), QStringLiteral("--uninstall-service")},
        Mode::Invalid, Mode::Invalid,
        ServiceModes ? QStringLiteral("exclude each other") : QStringLiteral("Unknown"));
    row("service and headless", {QStringLiteral("--service"), QStringLiteral("--headless")}, Mode::Invalid,
        Mode::Invalid, ServiceModes ? QStringLiteral("exclude each other") : QStringLiteral("Unknown"));
    row("install and check", {QStringLiteral("--check"), QStringLiteral("--install-service")}, Mode::Invalid,
        Mode::Invalid, ServiceModes ? QStringLiteral("'--install-service'") : QStringLiteral("Unknown"));
    // The service always listens on the remote control's own port.
    row("service with a port",
        {QStringLiteral("--service"), QStringLiteral("--port"), QStringLiteral("1005")}, Mode::Invalid,
        Mode::Invalid,
        ServiceModes ? QStringLiteral("'--port' needs '--send' or '--headless'") : QStringLiteral("Unknown"));
    row("install with a value", {QStringLiteral("--install-service"), QStringLiteral("now")}, Mode::Invalid,
        Mode::Invalid,
        ServiceModes ? QStringLiteral("Unexpected argument 'now'") : QStringLiteral("Unknown"));
    // The other modes stay as they are beside the platform's own.
    row("headless", {QStringLiteral("--headless")}, Mode::Headless, Mode::Headless, QString());
    row("window", {}, Mode::Window, Mode::Window, QString());
}

void tst_ServiceCommandLine::modes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, windowsMode);
    QFETCH(int, linuxMode);
    QFETCH(QString, errorPart);
    arguments.prepend(QStringLiteral("telvar-agentd"));
    const CommandLine line = CommandLine::parse(arguments);
    QCOMPARE(int(line.mode), ServiceModes ? windowsMode : linuxMode);
    if (line.mode == CommandLine::Mode::Invalid)
        QVERIFY2(line.error.contains(errorPart), qPrintable(line.error));
}

void tst_ServiceCommandLine::helpNamesThem()
{
    const QString help = CommandLine::helpText(QStringLiteral("telvar-agentd"));
    for (const char *option : {"--install-service", "--uninstall-service", "--service "})
        QCOMPARE(help.contains(QLatin1String(option)), ServiceModes);
    // What every platform has is still there, and the exit statuses close the text.
    QVERIFY(help.contains(QLatin1String("--headless")));
    QVERIFY(help.indexOf(QLatin1String("Exit status")) > help.indexOf(QLatin1String("--list-muted")));
}

QTEST_GUILESS_MAIN(tst_ServiceCommandLine)
#include "tst_servicecommandline.moc"
