#pragma once

#include "probe/neighbourlimits.h"
#include "probe/routedecision.h"

#include <QString>
#include <QtGlobal>

#include <vector>

namespace probe {

// The host's routing decisions and neighbour table limits, asked of the kernel itself (the route
// lookup the kernel would make for a packet, policy rules and all), never of a program. One
// implementation per platform, in a file of its own.
class KernelRoutes
{
public:
    KernelRoutes();
    ~KernelRoutes();
    KernelRoutes(const KernelRoutes &) = delete;
    KernelRoutes &operator=(const KernelRoutes &) = delete;

    // Looks up every address (network byte order); decisions[i] answers addresses[i]. False when the
    // kernel could not be asked at all; reason() then says why, and decisions is left empty.
    bool lookup(const std::vector<quint32> &addresses, std::vector<RouteDecision> &decisions);
    // Limits of the neighbour table for targets behind this interface (0: the host's defaults), read
    // from the sysctl tree below `sysctlDirectory` (the per-interface value first, then the
    // default one); what cannot be read keeps NeighbourLimits' defaults, the kernel's own.
    static NeighbourLimits neighbourLimits(int interfaceIndex, const QString &sysctlDirectory);
    static QString defaultSysctlDirectory();

    QString reason() const { return m_reason; }

private:
    bool ensureOpen();
    bool lookupChunk(const quint32 *addresses, size_t count, RouteDecision *decisions);

    int m_handle = -1;
    quint32 m_nextSequence = 1;
    QString m_reason;
};

} // namespace probe
