#include "agent/processsetup.h"

#include <cstdlib>
#include <malloc.h>

namespace agent {

void prepareProcess()
{
    // Without TZ the C library looks at /etc/localtime again for every local time it converts, and
    // a sweep converts one per device; naming the file once lets it read the zone a single time.
    if (!std::getenv("TZ"))
        ::setenv("TZ", ":/etc/localtime", 0);
    // The C library gives each thread beside the event loop (echoes, history, mail) a heap of its
    // own, and what one of them frees stays with that heap: after a big outage's report the mail
    // worker's would keep megabytes that the event loop cannot reuse. They seldom allocate at
    // the same moment, so one heap serves them all.
    mallopt(M_ARENA_MAX, 1);
}

} // namespace agent
