#pragma once

#include <QtGlobal>

namespace notify {

// How long a waiting message rests after its `failedAttempts`-th failed attempt (1 = the first)
// before it may be tried again: 30 s, then 1, 2, 4 and 8 minutes, then every 15 minutes. Keeps a
// mail server that is down from being asked more than a few times an hour.
qint64 retryDelaySecs(int failedAttempts);

} // namespace notify
