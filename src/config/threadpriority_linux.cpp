#include "config/threadpriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace config {

// Qt's thread priorities do nothing for ordinary threads on Linux, whose nice value is per thread.
void lowerCurrentThreadPriority()
{
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
}

} // namespace config
