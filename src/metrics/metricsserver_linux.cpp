#include "metricsserver_p.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace metrics::detail {

// Qt's thread priorities do nothing for ordinary threads on Linux, whose nice value is per thread.
void lowerServerThreadPriority()
{
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
}

} // namespace metrics::detail
