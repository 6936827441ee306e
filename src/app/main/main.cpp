#include "app/telvaremailagent_main.h"

#include <QApplication>
#include <curl/curl.h>

int main(int argc, char *argv[])
{
    // libcurl's global state must be set up before any thread exists (the mail worker uses it).
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int exitCode = 0;
    {
        QApplication application(argc, argv);
        // Closing the window only hides it; the agent runs until told to end.
        application.setQuitOnLastWindowClosed(false);
        app::TelvarEmailAgent_Main agent(QCoreApplication::applicationDirPath());
        QObject::connect(&agent, &app::TelvarEmailAgent_Main::programEnded, &application,
                         [](int code) { QCoreApplication::exit(code); });
        agent.Main();
        exitCode = QApplication::exec();
    }
    curl_global_cleanup();
    return exitCode;
}
