#include "agent/commandlinemodes.h"

#include <QString>

#include <windows.h>

#include <cstdio>
#include <string>

namespace agent {

namespace {
// The sibling that runs in this process's place; the console handler waits for it.
HANDLE g_sibling = nullptr;

BOOL WINAPI waitForSibling(DWORD type)
{
    // The console sends its events to the sibling too, which ends in order; this process stays to
    // hand on its exit code. After a close, logoff or shutdown Windows ends this process as soon
    // as the handler returns, so it returns only once the sibling has ended.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && g_sibling)
        WaitForSingleObject(g_sibling, INFINITE);
    return TRUE;
}

// What failed and the system's words for the last error, without their line end and full stop.
void report(const char *program, const QString &what)
{
    QString reason = qt_error_string(int(GetLastError()));
    while (reason.endsWith(u'.') || reason.endsWith(u'\n') || reason.endsWith(u'\r'))
        reason.chop(1);
    std::fprintf(stderr, "%s: %s\n", program,
                 QString(what + QStringLiteral(": ") + reason).toUtf8().constData());
}

// The arguments after the program's own name, exactly as this process got them: Windows passes
// one command line, which the sibling splits by the same rules.
std::wstring argumentsAfterProgram()
{
    const wchar_t *line = GetCommandLineW();
    bool quoted = false;
    // The program name ends at the first blank outside quotes; it holds no escapes.
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
        if (*line == L'"')
            quoted = !quoted;
    }
    return line;
}
} // namespace

int becomeSibling(const char *name, char *argv[])
{
    // The running executable's own folder, not argv[0]'s: the agent may be started through a
    // link or from the PATH.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0) {
            report(argv[0], QStringLiteral("cannot find its own folder"));
            return CommandLine::ExitFailure;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.erase(path.find_last_of(L"\\/") + 1);
    for (const char *c = name; *c; ++c)
        path += wchar_t(*c);
    path += L".exe";

    std::wstring commandLine = L"\"" + path + L"\"" + argumentsAfterProgram();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    // Where exec would have replaced this process, the sibling must not outlive it either: a job
    // that ends its processes when its last handle (this process's) closes.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &started)) {
        report(argv[0], QStringLiteral("cannot run ") + QString::fromStdWString(path));
        return CommandLine::ExitFailure;
    }
    if (job)
        AssignProcessToJobObject(job, started.hProcess);
    g_sibling = started.hProcess;
    SetConsoleCtrlHandler(waitForSibling, TRUE);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD exitCode = CommandLine::ExitFailure;
    GetExitCodeProcess(started.hProcess, &exitCode);
    return int(exitCode);
}

} // namespace agent
