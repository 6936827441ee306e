/*
 * Puts the calling thread one step below its process's normal priority.
 */
#include "config/threadpriority.h"

#include <windows.h>

namespace config {

void lowerCurrentThreadPriority()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

} // namespace config
