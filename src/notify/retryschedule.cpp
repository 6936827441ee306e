/*
 * Maps a count of failed attempts to a waiting time in seconds.
 */
#include "notify/retryschedule.h"

namespace notify {

qint64 retryDelaySecs(int failedAttempts)
{
    constexpr qint64 first = 30;
    constexpr qint64 longest = 15 * 60;
    if (failedAttempts <= 1)
        return first;
    if (failedAttempts > 6)
        return longest;
    // Counts 2 to 5 give 60, 120, 240 and 480; 6 gives 960, which becomes 900.
    const qint64 doubled = qint64(60) << (failedAttempts - 2);
    return doubled > 8 * 60 ? longest : doubled;
}

} // namespace notify
