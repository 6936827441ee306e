#include "agent/processsetup.h"

#include <cstdlib>

namespace agent {

void prepareProcess()
{
    // Without TZ the C library looks at /etc/localtime again for every local time it converts, and
    // a sweep converts one per device; naming the file once lets it read the zone a single time.
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 0);
}

} // namespace agent
