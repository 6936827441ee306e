#include "app/checkmode.h"
#include "app/commandline.h"
#include "app/headlessmain.h"
#include "app/sendcommand.h"
#include "app/telvaremailagent_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>

namespace {
void writeOut(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

int runWindow(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Closing the window only hides it; the agent runs until told to end.
    application.setQuitOnLastWindowClosed(false);
    app::TelvarEmailAgent_Main agent(QCoreApplication::applicationDirPath());
    QObject::connect(&agent, &app::TelvarEmailAgent_Main::programEnded, &application,
                     [](int code) { QCoreApplication::exit(code); });
    agent.Main();
    return QApplication::exec();
}

int runHeadless(int argc, char *argv[], quint16 port)
{
    QCoreApplication application(argc, argv);
    app::HeadlessMain agent(QCoreApplication::applicationDirPath(), port);
    QObject::connect(&agent, &app::HeadlessMain::programEnded, &application,
                     [](int code) { QCoreApplication::exit(code); });
    agent.Main();
    return QCoreApplication::exec();
}

int runCheck(int argc, char *argv[], const app::CommandLine &line)
{
    const auto warning = monitor::CheckRange::parse(line.warning);
    const auto critical = monitor::CheckRange::parse(line.critical);
    if (!warning || !critical) {
        writeOut(stdout, QStringLiteral("DEVICES UNKNOWN - Range format incorrect\n"));
        return monitor::CheckReport::Unknown;
    }
    QCoreApplication application(argc, argv);
    app::CheckMode check(QCoreApplication::applicationDirPath(), *warning, *critical);
    QObject::connect(&check, &app::CheckMode::finished, &application,
                     [](int status) { QCoreApplication::exit(status); });
    check.start();
    return QCoreApplication::exec();
}
} // namespace

int main(int argc, char *argv[])
{
    // Without TZ the C library looks at /etc/localtime again for every local time it converts, and
    // a sweep converts one per device; naming the file once lets it read the zone a single time.
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 0);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString program =
        argc > 0 ? QFileInfo(arguments.first()).fileName() : QStringLiteral("telvar-agent");
    // Parsed before any application object exists: only the window mode needs a display.
    const app::CommandLine line = app::CommandLine::parse(arguments);

    switch (line.mode) {
    case app::CommandLine::Mode::Invalid:
        writeOut(stderr, program + QStringLiteral(": ") + line.error + QStringLiteral(" (see --help)\n"));
        return app::CommandLine::ExitUsage;
    case app::CommandLine::Mode::Help:
        writeOut(stdout, app::CommandLine::helpText(program));
        return app::CommandLine::ExitOk;
    case app::CommandLine::Mode::Version:
        writeOut(stdout, QStringLiteral("telvar-agent " TELVAR_VERSION "\n"));
        return app::CommandLine::ExitOk;
    case app::CommandLine::Mode::Send: {
        QCoreApplication application(argc, argv);
        return app::sendCommand(line.payload, line.host, line.port);
    }
    case app::CommandLine::Mode::Check:
        return runCheck(argc, argv, line);
    case app::CommandLine::Mode::Headless:
    case app::CommandLine::Mode::Window:
        break;
    }

    // libcurl's global state must be set up before any thread exists (the mail worker uses it).
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int exitCode = line.mode == app::CommandLine::Mode::Headless ? runHeadless(argc, argv, line.port)
                                                                       : runWindow(argc, argv);
    curl_global_cleanup();
    return exitCode;
}
