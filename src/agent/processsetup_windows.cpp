#include "agent/processsetup.h"

#include <windows.h>

#include <cstdio>

namespace agent {

namespace {

bool hasStandardOutput()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE;
}

} // namespace

void prepareProcess()
{
    // The window program is a GUI program, which Windows starts without standard handles unless
    // its starter gives it some (a pipe, a file). Started from a console, it writes its help, its
    // version and its device lines into that console, as it does in a terminal on Linux.
    if (!hasStandardOutput() && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
    // The programs' manifest makes UTF-8 their code page, so what they write is UTF-8 whether it
    // goes through Qt's local 8-bit conversion or straight from UTF-8; the console must show it
    // as such, or names with accents come out as two characters each.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

} // namespace agent
