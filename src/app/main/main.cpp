#include "agent/commandlinemodes.h"
#include "agent/processsetup.h"
#include "app/windowfrontend.h"

#include <QApplication>
#include <curl/curl.h>

namespace {
int runWindow(int argc, char *argv[])
{
    // libcurl's global state must be set up before any thread exists (the mail worker uses it).
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int exitCode = 0;
    {
        QApplication application(argc, argv);
        // Closing the window only hides it; the agent runs until told to end.
        application.setQuitOnLastWindowClosed(false);
        app::WindowFrontEnd agent(QCoreApplication::applicationDirPath());
        QObject::connect(&agent, &app::WindowFrontEnd::programEnded, &application,
                         [](int code) { QCoreApplication::exit(code); });
        agent.start();
        exitCode = QApplication::exec();
    }
    curl_global_cleanup();
    return exitCode;
}
} // namespace

int main(int argc, char *argv[])
{
    const agent::ProgramStart start = agent::startProgram(argc, argv, QStringLiteral("telvar-agent"));
    // Parsed before any application object exists: only the window mode needs a display.
    const agent::CommandLine line = agent::CommandLine::parse(start.arguments);
    switch (line.mode) {
    case agent::CommandLine::Mode::Window:
        return runWindow(argc, argv);
    case agent::CommandLine::Mode::Headless:
    case agent::CommandLine::Mode::Check:
        // A service and a monitoring system's check run for long or often: they run as the
        // program without the window's libraries.
        return agent::becomeSibling("telvar-agentd", argv);
    default:
        return agent::runWithoutWindow(argc, argv, line, start.program);
    }
}
