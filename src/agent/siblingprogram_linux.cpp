#include "agent/commandlinemodes.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace agent {

int becomeSibling(const char *name, char *argv[])
{
    // The running executable's own folder, not argv[0]'s: the agent may be started through a
    // link or from the PATH.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string path(self, std::size_t(length));
        path.erase(path.rfind('/') + 1);
        path += name;
        ::execv(path.c_str(), argv);
        std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], path.c_str(), std::strerror(errno));
    } else {
        std::fprintf(stderr, "%s: cannot find its own folder: %s\n", argv[0], std::strerror(errno));
    }
    return CommandLine::ExitFailure;
}

} // namespace agent
