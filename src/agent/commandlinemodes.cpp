#include "agent/commandlinemodes.h"

#include "agent/checkmode.h"
#include "agent/controlclient.h"
#include "agent/headlessfrontend.h"
#include "agent/sendcommand.h"
#include "agent/servicemodes.h"

#include <QCoreApplication>
#include <cstdio>
#include <curl/curl.h>

namespace agent {

namespace {
void writeOut(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

int runHeadless(int argc, char *argv[], quint16 port)
{
    // libcurl's global state must be set up before any thread exists (the mail worker uses it).
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Kept outside the block so that the status survives it: leaving the block destroys the agent
    // first and then the application, and curl_global_cleanup runs only after both are gone.
    int exitCode = 0;
    {
        QCoreApplication application(argc, argv);
        HeadlessFrontEnd agent(QCoreApplication::applicationDirPath(), port);
        // The code travels from the signal through exit() to the return value of exec():
        // programEnded(1) makes exitCode 1.
        QObject::connect(&agent, &HeadlessFrontEnd::programEnded, &application,
                         [](int code) { QCoreApplication::exit(code); });
        agent.start();
        exitCode = QCoreApplication::exec();
    }
    curl_global_cleanup();
    return exitCode;
}

int runCheck(int argc, char *argv[], const CommandLine &line)
{
    const auto warning = monitor::CheckRange::parse(line.warning);
    const auto critical = monitor::CheckRange::parse(line.critical);
    // Both ranges are dereferenced below, so a failed parse has to leave here. The message goes to
    // standard output, with the Unknown status, like a check result.
    if (!warning || !critical) {
        writeOut(stdout, QStringLiteral("DEVICES UNKNOWN - Range format incorrect\n"));
        return monitor::CheckReport::Unknown;
    }
    QCoreApplication application(argc, argv);
    CheckMode check(QCoreApplication::applicationDirPath(), *warning, *critical);
    QObject::connect(&check, &CheckMode::finished, &application,
                     [](int status) { QCoreApplication::exit(status); });
    check.start();
    return QCoreApplication::exec();
}
} // namespace

int runWithoutWindow(int argc, char *argv[], const CommandLine &line, const QString &program)
{
    switch (line.mode) {
    case CommandLine::Mode::Invalid:
        writeOut(stderr, program + QStringLiteral(": ") + line.error + QStringLiteral(" (see --help)\n"));
        return CommandLine::ExitUsage;
    case CommandLine::Mode::Help:
        writeOut(stdout, CommandLine::helpText(program));
        return CommandLine::ExitOk;
    case CommandLine::Mode::Version:
        writeOut(stdout, QStringLiteral("telvar-agent " TELVAR_VERSION "\n"));
        return CommandLine::ExitOk;
    case CommandLine::Mode::Send: {
        QCoreApplication application(argc, argv);
        return sendCommand(line.payload, line.host, line.port);
    }
    case CommandLine::Mode::Check:
        return runCheck(argc, argv, line);
    case CommandLine::Mode::Control: {
        QCoreApplication application(argc, argv);
        return sendControlRequest(line.control, program);
    }
    case CommandLine::Mode::Headless:
        return runHeadless(argc, argv, line.port);
    case CommandLine::Mode::Service:
    case CommandLine::Mode::InstallService:
    case CommandLine::Mode::UninstallService:
        return runServiceMode(argc, argv, line.mode, program);
    case CommandLine::Mode::Window:
        break;
    }
    writeOut(stderr,
             program + QStringLiteral(": this program runs without a window: give --headless, --check "
                                      "or --send (see --help)\n"));
    return CommandLine::ExitUsage;
}

} // namespace agent
