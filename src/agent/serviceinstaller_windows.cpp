#include "agent/serviceinstaller_windows.h"

#include "agent/commandline.h"
#include "agent/servicename_windows.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace agent {

namespace {

struct HandleCloser
{
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, HandleCloser>;

// The orderly end writes what the history writer holds; that takes a second, a loaded machine more.
constexpr DWORD StopWaitMs = 30000;
constexpr DWORD RestartDelayMs = 30000;

// As on Linux (Restart=on-failure): a crash or a failed start is retried; the remote end command
// ends the service with status 0, and it stays ended.
bool setRestartOnFailure(SC_HANDLE service)
{
    SC_ACTION actions[] = {{SC_ACTION_RESTART, RestartDelayMs},
                           {SC_ACTION_RESTART, RestartDelayMs},
                           {SC_ACTION_RESTART, RestartDelayMs}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 3600;
    failure.cActions = DWORD(std::size(actions));
    failure.lpsaActions = actions;
    SERVICE_FAILURE_ACTIONS_FLAG nonCrash{TRUE};
    return ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) &&
           ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &nonCrash);
}

} // namespace

int ServiceInstaller::fail(const QString &what, unsigned long code) const
{
    QString reason = qt_error_string(int(code));
    if (code == ERROR_ACCESS_DENIED)
        reason += QStringLiteral(" (run it from a prompt started as administrator)");
    std::fputs(QStringLiteral("%1: %2: %3\n").arg(m_program, what, reason).toLocal8Bit().constData(), stderr);
    return CommandLine::ExitFailure;
}

void ServiceInstaller::note(const QString &text) const
{
    std::fputs((m_program + QStringLiteral(": ") + text + u'\n').toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

int ServiceInstaller::install(const QString &applicationFolder) const
{
    const QString name = QString::fromWCharArray(service::Name);
    const QString program = QDir(applicationFolder).filePath(QLatin1String(service::Program));
    if (!QFileInfo(program).isFile())
        return fail(QStringLiteral("cannot register the service: %1").arg(QDir::toNativeSeparators(program)),
                    ERROR_FILE_NOT_FOUND);
    const std::wstring command =
        QString(u'"' + QDir::toNativeSeparators(program) + QStringLiteral("\" --service")).toStdWString();

    const ServiceHandle manager(
        OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager)
        return fail(QStringLiteral("cannot open the service control manager"), GetLastError());
    ServiceHandle service(CreateServiceW(
        manager.get(), service::Name, service::DisplayName, SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
        nullptr, nullptr, service::Account, nullptr));
    bool existed = false;
    if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
        existed = true;
        service.reset(
            OpenServiceW(manager.get(), service::Name, SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS));
        // Its start type stays the administrator's choice; only the program moves.
        if (service && !ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                             SERVICE_NO_CHANGE, command.c_str(), nullptr, nullptr, nullptr,
                                             service::Account, nullptr, service::DisplayName))
            return fail(QStringLiteral("cannot update the service %1").arg(name), GetLastError());
    }
    if (!service)
        return fail(QStringLiteral("cannot register the service %1").arg(name), GetLastError());

    SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(service::Description)};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description))
        return fail(QStringLiteral("cannot configure the service %1").arg(name), GetLastError());
    // The service runs without the restarts as well; the administrator learns that it has none.
    if (!setRestartOnFailure(service.get()))
        std::fputs(QStringLiteral("%1: the service %2 is not restarted after a failure: %3\n")
                       .arg(m_program, name, qt_error_string(int(GetLastError())))
                       .toLocal8Bit()
                       .constData(),
                   stderr);
    note(QStringLiteral("%1 the service %2 (%3), not started; to start it with Windows: sc config %2 start= "
                        "auto, and now: sc start %2")
             .arg(existed ? QStringLiteral("updated") : QStringLiteral("registered"), name,
                  QDir::toNativeSeparators(program)));
    return CommandLine::ExitOk;
}

int ServiceInstaller::uninstall() const
{
    const QString name = QString::fromWCharArray(service::Name);
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return fail(QStringLiteral("cannot open the service control manager"), GetLastError());
    const ServiceHandle service(
        OpenServiceW(manager.get(), service::Name, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD code = GetLastError();
        if (code != ERROR_SERVICE_DOES_NOT_EXIST)
            return fail(QStringLiteral("cannot open the service %1").arg(name), code);
        note(QStringLiteral("the service %1 is not registered: nothing to remove").arg(name));
        return CommandLine::ExitOk;
    }

    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status))
        return fail(QStringLiteral("cannot query the service %1").arg(name), GetLastError());
    if (status.dwCurrentState != SERVICE_STOPPED) {
        if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status) &&
            GetLastError() != ERROR_SERVICE_NOT_ACTIVE && GetLastError() != ERROR_SERVICE_CANNOT_ACCEPT_CTRL)
            return fail(QStringLiteral("cannot stop the service %1").arg(name), GetLastError());
        const ULONGLONG deadline = GetTickCount64() + StopWaitMs;
        while (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED &&
               GetTickCount64() < deadline)
            Sleep(200);
        if (status.dwCurrentState != SERVICE_STOPPED)
            return fail(QStringLiteral("the service %1 did not stop within %2 s; it stays registered")
                            .arg(name)
                            .arg(StopWaitMs / 1000),
                        ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return fail(QStringLiteral("cannot remove the service %1").arg(name), GetLastError());
    note(QStringLiteral("removed the service %1").arg(name));
    return CommandLine::ExitOk;
}

} // namespace agent
