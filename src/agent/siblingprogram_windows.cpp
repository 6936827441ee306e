#include "agent/commandlinemodes.h"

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

std::wstring lastErrorText()
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        GetLastError(), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring result = length ? std::wstring(text, length) : std::wstring(L"unknown error");
    LocalFree(text);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L'.'))
        result.pop_back();
    return result;
}

void report(const char *program, const std::wstring &what)
{
    const std::wstring text = what + L": " + lastErrorText();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(std::size_t(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), bytes.data(), size, nullptr, nullptr);
    std::fprintf(stderr, "%s: %s\n", program, bytes.c_str());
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
            report(argv[0], L"cannot find its own folder");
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
        report(argv[0], L"cannot run " + path);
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
