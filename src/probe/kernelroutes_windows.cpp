#include "probe/kernelroutes.h"

// winsock2.h must come before windows.h, and both before the IP Helper headers.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <QSet>

#include <cerrno>

namespace probe {

namespace {

constexpr quint32 LoopbackNet = 0x7f000000; // 127.0.0.0/8, host order
constexpr quint32 LoopbackMask = 0xff000000;

QString errorText(DWORD error)
{
    return qt_error_string(int(error));
}

// What a send to an address without a route fails with, as the portable code knows it.
bool noRouteError(DWORD error, int &posixError)
{
    switch (error) {
    case ERROR_NETWORK_UNREACHABLE:
        posixError = ENETUNREACH;
        return true;
    case ERROR_HOST_UNREACHABLE:
        posixError = EHOSTUNREACH;
        return true;
    default:
        return false;
    }
}

// The route the stack would take (policy, metrics and all). GetBestRoute2 where the system has it;
// the older GetBestRoute answers the same question for IPv4 where it has not (wine, among others).
DWORD bestRoute(quint32 address, RouteDecision &decision)
{
    SOCKADDR_INET destination{};
    destination.Ipv4.sin_family = AF_INET;
    destination.Ipv4.sin_addr.s_addr = address;
    MIB_IPFORWARD_ROW2 row{};
    SOCKADDR_INET source{};
    DWORD result = GetBestRoute2(nullptr, 0, nullptr, &destination, 0, &row, &source);
    if (result == NO_ERROR) {
        decision.interfaceIndex = int(row.InterfaceIndex);
        // A next hop of 0.0.0.0: the target itself is on the interface's subnet.
        decision.kind = row.NextHop.Ipv4.sin_addr.s_addr == 0 ? RouteDecision::OnLink : RouteDecision::Routed;
        return NO_ERROR;
    }
    if (result != ERROR_NOT_SUPPORTED)
        return result;
    MIB_IPFORWARDROW old{};
    result = GetBestRoute(address, 0, &old);
    if (result != NO_ERROR)
        return result;
    decision.interfaceIndex = int(old.dwForwardIfIndex);
    switch (old.dwForwardType) {
    case MIB_IPROUTE_TYPE_INDIRECT:
        decision.kind = RouteDecision::Routed;
        break;
    case MIB_IPROUTE_TYPE_INVALID:
        decision = RouteDecision{RouteDecision::NoRoute, 0, EHOSTUNREACH};
        break;
    default:
        // Direct, and whatever else: each may need neighbour entries, so it is held to the bound
        // that protects the table.
        decision.kind = RouteDecision::OnLink;
        break;
    }
    return NO_ERROR;
}

} // namespace

KernelRoutes::KernelRoutes() = default;
KernelRoutes::~KernelRoutes() = default;

QString KernelRoutes::defaultSysctlDirectory()
{
    // Windows has no sysctl tree; neighbourLimits() keeps the defaults.
    return {};
}

bool KernelRoutes::lookup(const std::vector<quint32> &addresses, std::vector<RouteDecision> &decisions)
{
    decisions.clear();
    MIB_UNICASTIPADDRESS_TABLE *table = nullptr;
    const DWORD listed = GetUnicastIpAddressTable(AF_INET, &table);
    if (listed != NO_ERROR) {
        m_reason = QStringLiteral("cannot list the host's own addresses: %1").arg(errorText(listed));
        return false;
    }
    QSet<quint32> own;
    for (ULONG i = 0; i < table->NumEntries; ++i)
        own.insert(quint32(table->Table[i].Address.Ipv4.sin_addr.s_addr));
    FreeMibTable(table);

    std::vector<RouteDecision> found(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        const quint32 address = addresses[i];
        // The whole of 127/8 is the loopback interface's, which needs no neighbour entries.
        if (own.contains(address) || (ntohl(address) & LoopbackMask) == LoopbackNet) {
            found[i].kind = RouteDecision::Local;
            continue;
        }
        const DWORD result = bestRoute(address, found[i]);
        if (result == NO_ERROR)
            continue;
        int error = 0;
        if (noRouteError(result, error)) {
            found[i] = RouteDecision{RouteDecision::NoRoute, 0, error};
            continue;
        }
        m_reason = QStringLiteral("cannot ask the system for routes: %1").arg(errorText(result));
        return false;
    }
    decisions.swap(found);
    m_reason.clear();
    return true;
}

NeighbourLimits KernelRoutes::neighbourLimits(int interfaceIndex, const QString &sysctlDirectory)
{
    // Windows keeps no host-wide cap on its neighbour cache that a program could read (nothing
    // like gc_thresh3), so the on-link bound follows the same limits as an untuned Linux host.
    Q_UNUSED(interfaceIndex);
    Q_UNUSED(sysctlDirectory);
    return NeighbourLimits();
}

} // namespace probe
