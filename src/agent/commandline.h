#pragma once

#include "agent/controlrequest.h"

#include <QString>
#include <QStringList>

namespace agent {

// What the command line asks for. It is parsed before any application object exists, so the modes
// that need no window never touch a display.
struct CommandLine
{
    enum class Mode {
        Window,
        Help,
        Version,
        Send,
        Headless,
        Check,
        Control,
        // Windows only: the service control manager's side of the headless agent
        Service,
        InstallService,
        UninstallService,
        Invalid
    };

    // Exit statuses of the command-line modes (the check mode has the plugin statuses 0-3).
    static constexpr int ExitOk = 0;
    // a datagram could not be sent, a host name did not resolve, no agent or a refused request
    static constexpr int ExitFailure = 1;
    static constexpr int ExitUsage = 2; // an unknown option, a missing or bad value

    Mode mode = Mode::Window;
    QString error; // Invalid: one line for standard error
    char payload = 0;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 1004;
    bool portGiven = false;
    QString warning = QStringLiteral("0");
    QString critical = QStringLiteral("0");
    // Control: the request for the running agent's control socket.
    ControlRequest control;

    // arguments includes the program name first, as QCoreApplication::arguments().
    static CommandLine parse(const QStringList &arguments);
    static QString helpText(const QString &programName);
};

} // namespace agent
