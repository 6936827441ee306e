#include "agent/servicerunner_windows.h"

#include "agent/commandline.h"
#include "agent/errorline.h"
#include "agent/headlessfrontend.h"
#include "agent/remotecontrol.h"
#include "agent/servicelog_windows.h"
#include "agent/servicename_windows.h"
#include "config/servicefolder_windows.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <mutex>

// libcurl's header brings the socket headers, which must come before windows.h.
// clang-format off
#include <curl/curl.h>
#include <windows.h>
// clang-format on

namespace agent {

namespace {

// An orderly end writes what the history writer holds: within a second, more on a loaded machine.
constexpr DWORD StopHintMs = 15000;
constexpr DWORD StartHintMs = 30000;

// What the service's two threads share: the control handler runs on the dispatcher's (the
// process's first) thread, the agent on the one the service control manager starts.
struct ServiceContext
{
    int argc = 0;
    char **argv = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED};
    std::mutex lock;
    HeadlessFrontEnd *agent = nullptr; // while its event loop runs
    bool stopRequested = false;
    int exitCode = CommandLine::ExitOk;
};

// The dispatcher calls the service's entry without any context of its own; the one service of
// this process finds its context here.
ServiceContext *g_service = nullptr;

// Callers hold the context's lock or run before the control handler exists.
void report(ServiceContext &context, DWORD state, DWORD waitHint = 0)
{
    SERVICE_STATUS &status = context.status;
    status.dwCurrentState = state;
    status.dwWaitHint = waitHint;
    // Stops are taken only while the agent runs: until then there is no orderly end to ask for.
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
    SetServiceStatus(context.handle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID data)
{
    auto &context = *static_cast<ServiceContext *>(data);
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
        const std::lock_guard guard(context.lock);
        if (context.stopRequested || context.status.dwCurrentState != SERVICE_RUNNING)
            return NO_ERROR;
        context.stopRequested = true;
        report(context, SERVICE_STOP_PENDING, StopHintMs);
        // The agent's objects belong to its thread: the request waits in its event queue.
        QMetaObject::invokeMethod(context.agent, &HeadlessFrontEnd::requestEnd, Qt::QueuedConnection);
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// A service still gets the console's events: a logoff whenever any user logs off, which must not
// end it, and the shutdown, which the service control manager's own control ends in order. Set
// after the agent's console handler, this one is asked first and keeps both from it.
BOOL WINAPI ignoreSessionEvents(DWORD type)
{
    return type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
}

// Before its log file is open, the service's one place to say why it cannot start: the
// Application log, under the service's name.
int failedStart(const QString &text)
{
    if (HANDLE source = RegisterEventSourceW(nullptr, service::Name)) {
        const std::wstring message = text.toStdWString();
        LPCWSTR strings[] = {message.c_str()};
        ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    }
    return CommandLine::ExitFailure;
}

// Runs the headless agent on this thread until it ends; its exit status.
int runAgent(ServiceContext &context)
{
    QString problem;
    const QString folder = config::prepareServiceFolder(&problem);
    if (folder.isEmpty())
        return failedStart(QStringLiteral("The service cannot start: ") + problem);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int exitCode = CommandLine::ExitOk;
    {
        QCoreApplication application(context.argc, context.argv);
        ServiceLog log(folder);
        if (!log.open(&problem)) {
            curl_global_cleanup();
            return failedStart(QStringLiteral("The service cannot start: ") + problem);
        }
        writeNoteLine(QStringLiteral("Service %1 starts: data folder %2")
                          .arg(QString::fromWCharArray(service::Name), QDir::toNativeSeparators(folder)));
        HeadlessFrontEnd agent(QCoreApplication::applicationDirPath(), RemoteControl::DefaultPort);
        agent.setDataFolder(folder);
        SetConsoleCtrlHandler(ignoreSessionEvents, TRUE);
        QObject::connect(&agent, &HeadlessFrontEnd::programEnded, &application,
                         [](int code) { QCoreApplication::exit(code); });
        agent.start();
        {
            const std::lock_guard guard(context.lock);
            context.agent = &agent;
            report(context, SERVICE_RUNNING);
        }
        exitCode = QCoreApplication::exec();
        SetConsoleCtrlHandler(ignoreSessionEvents, FALSE);
        {
            const std::lock_guard guard(context.lock);
            context.agent = nullptr;
            if (!context.stopRequested)
                report(context, SERVICE_STOP_PENDING, StopHintMs);
        }
        writeNoteLine(QStringLiteral("Service %1 ends (exit status %2).")
                          .arg(QString::fromWCharArray(service::Name))
                          .arg(exitCode));
    }
    curl_global_cleanup();
    return exitCode;
}

void WINAPI serviceMain(DWORD, LPWSTR *)
{
    ServiceContext &context = *g_service;
    context.handle = RegisterServiceCtrlHandlerExW(service::Name, control, &context);
    if (!context.handle) {
        context.exitCode = CommandLine::ExitFailure;
        return;
    }
    report(context, SERVICE_START_PENDING, StartHintMs);
    const int exitCode = runAgent(context);
    const std::lock_guard guard(context.lock);
    context.exitCode = exitCode;
    // A failed run shows as the service's own error code, which also lets the recovery
    // actions restart it; the remote end command's 0 leaves it ended.
    context.status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    context.status.dwServiceSpecificExitCode = DWORD(exitCode);
    report(context, SERVICE_STOPPED);
}

} // namespace

int runService(int argc, char *argv[], const QString &program)
{
    ServiceContext context;
    context.argc = argc;
    context.argv = argv;
    g_service = &context;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(service::Name), serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD code = GetLastError();
        QString text = qt_error_string(int(code));
        if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            text = QStringLiteral("only the service control manager starts --service (sc start %1); at a "
                                  "prompt, run --headless")
                       .arg(QString::fromWCharArray(service::Name));
        std::fputs((program + QStringLiteral(": ") + text + u'\n').toLocal8Bit().constData(), stderr);
        g_service = nullptr;
        return CommandLine::ExitFailure;
    }
    g_service = nullptr;
    return context.exitCode;
}

} // namespace agent
