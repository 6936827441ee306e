#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace probe {

// Where the path to one address ends, as TTL-limited echoes found it.
struct PathTrace
{
    quint32 target = 0; // network order
    // The farthest hop that answered: a router's time-exceeded or unreachable, or the target's own
    // reply. 0 with lastHopAddress 0: nothing on the way answered.
    int lastHop = 0;
    quint32 lastHopAddress = 0; // network order
    // The target itself answered (at lastHop): the path does not end before it.
    bool reached = false;
    // A router on the way said it cannot go on (ICMP destination unreachable).
    bool refused = false;
    // No echo could be sent at all (no route, say): the errno.
    int localError = 0;

    friend bool operator==(const PathTrace &, const PathTrace &) = default;
};

} // namespace probe

Q_DECLARE_METATYPE(probe::PathTrace)
