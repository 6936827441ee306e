#include "agent/servicemodes.h"

#include <cstdio>

namespace agent {

int runServiceMode(int, char *[], CommandLine::Mode, const QString &program)
{
    // The parser offers no service modes here; systemd runs `--headless` from the unit file.
    std::fprintf(stderr, "%s: the service modes are Windows only; systemd runs --headless\n",
                 program.toLocal8Bit().constData());
    return CommandLine::ExitUsage;
}

} // namespace agent
