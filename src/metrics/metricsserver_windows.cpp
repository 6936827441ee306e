/*
 * Puts the calling thread one step below normal priority on Windows.
 */
#include "metricsserver_p.h"

#include <windows.h>

namespace metrics::detail {

void lowerServerThreadPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

} // namespace metrics::detail
