#include "probe/kernelroutes.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace probe {

namespace {

// Requests per message to the kernel. It answers all of them before sendmsg() returns, so their
// replies (a page or so each in the receive buffer) must fit there together.
constexpr size_t LookupChunk = 64;
// Room for one reply (a route with its attributes takes about a hundred bytes).
constexpr size_t ReplyRoom = 1024;

struct RouteRequest
{
    nlmsghdr header;
    rtmsg route;
    rtattr destinationAttribute;
    quint32 destination;
};

RouteDecision decisionFrom(const nlmsghdr *header)
{
    RouteDecision decision;
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(header));
    bool gateway = false;
    int length = int(RTM_PAYLOAD(header));
    for (const rtattr *attribute = RTM_RTA(route); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_GATEWAY || attribute->rta_type == RTA_VIA)
            gateway = true;
        else if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int))
            memcpy(&decision.interfaceIndex, RTA_DATA(attribute), sizeof(int));
    }
    switch (route->rtm_type) {
    case RTN_LOCAL:
        decision.kind = RouteDecision::Local;
        break;
    case RTN_UNICAST:
        decision.kind = gateway ? RouteDecision::Routed : RouteDecision::OnLink;
        break;
    default:
        // Broadcast, multicast and whatever else: each may need neighbour entries, so it is held to
        // the bound that protects the table.
        decision.kind = RouteDecision::OnLink;
        break;
    }
    return decision;
}

int readNumber(const QString &path, int fallback)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    bool ok = false;
    const int value = file.readAll().trimmed().toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

KernelRoutes::KernelRoutes() = default;

KernelRoutes::~KernelRoutes()
{
    if (m_handle >= 0)
        ::close(m_handle);
}

QString KernelRoutes::defaultSysctlDirectory()
{
    return QStringLiteral("/proc/sys/net/ipv4/neigh");
}

bool KernelRoutes::ensureOpen()
{
    if (m_handle >= 0)
        return true;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        m_reason =
            QStringLiteral("cannot open a routing socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        m_reason =
            QStringLiteral("cannot bind a routing socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        return false;
    }
    const int receiveBuffer = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The kernel answers during sendmsg(); a reply that has not come within this is never coming.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    m_handle = fd;
    m_reason.clear();
    return true;
}

bool KernelRoutes::lookup(const std::vector<quint32> &addresses, std::vector<RouteDecision> &decisions)
{
    decisions.assign(addresses.size(), RouteDecision());
    if (!ensureOpen()) {
        decisions.clear();
        return false;
    }
    for (size_t at = 0; at < addresses.size(); at += LookupChunk) {
        const size_t count = std::min(LookupChunk, addresses.size() - at);
        if (!lookupChunk(addresses.data() + at, count, decisions.data() + at)) {
            // The socket is in an unknown state (a reply lost or late): start afresh next time.
            ::close(m_handle);
            m_handle = -1;
            decisions.clear();
            return false;
        }
    }
    return true;
}

bool KernelRoutes::lookupChunk(const quint32 *addresses, size_t count, RouteDecision *decisions)
{
    RouteRequest requests[LookupChunk];
    const quint32 firstSequence = m_nextSequence;
    m_nextSequence += quint32(count);
    for (size_t i = 0; i < count; ++i) {
        RouteRequest &request = requests[i];
        request = RouteRequest();
        request.header.nlmsg_len = sizeof(RouteRequest);
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST;
        request.header.nlmsg_seq = firstSequence + quint32(i);
        request.route.rtm_family = AF_INET;
        request.route.rtm_dst_len = 32;
        request.destinationAttribute.rta_type = RTA_DST;
        request.destinationAttribute.rta_len = RTA_LENGTH(sizeof(quint32));
        request.destination = addresses[i];
    }
    static_assert(sizeof(RouteRequest) == NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(sizeof(quint32)));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        if (::sendto(m_handle, requests, count * sizeof(RouteRequest), 0,
                     reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) >= 0)
            break;
        if (errno != EINTR) {
            m_reason = QStringLiteral("cannot ask the kernel for routes: %1")
                           .arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
    }
    std::vector<bool> answered(count, false);
    size_t remaining = count;
    // Every reply is a datagram of its own: they are read many to a system call.
    alignas(nlmsghdr) static thread_local char buffers[LookupChunk][ReplyRoom];
    iovec vectors[LookupChunk];
    mmsghdr messages[LookupChunk];
    while (remaining > 0) {
        for (size_t i = 0; i < LookupChunk; ++i) {
            vectors[i] = iovec{buffers[i], ReplyRoom};
            messages[i] = mmsghdr();
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int received =
            ::recvmmsg(m_handle, messages, unsigned(std::min(remaining, LookupChunk)), 0, nullptr);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            m_reason = QStringLiteral("no answer from the kernel about routes: %1")
                           .arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        for (int m = 0; m < received; ++m) {
            if (messages[m].msg_hdr.msg_flags & MSG_TRUNC)
                continue; // not a route reply of ours: those fit
            int length = int(messages[m].msg_len);
            for (const auto *header = reinterpret_cast<const nlmsghdr *>(buffers[m]);
                 NLMSG_OK(header, length); header = NLMSG_NEXT(header, length)) {
                const quint32 index = header->nlmsg_seq - firstSequence;
                if (index >= count || answered[index])
                    continue; // an answer to an earlier, abandoned exchange
                if (header->nlmsg_type == NLMSG_ERROR) {
                    const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
                    if (error->error == 0)
                        continue; // an acknowledgement; the route itself comes in its own message
                    decisions[index] = RouteDecision{RouteDecision::NoRoute, 0, -error->error};
                } else if (header->nlmsg_type == RTM_NEWROUTE) {
                    decisions[index] = decisionFrom(header);
                } else {
                    continue;
                }
                answered[index] = true;
                --remaining;
            }
        }
    }
    return true;
}

NeighbourLimits KernelRoutes::neighbourLimits(int interfaceIndex, const QString &sysctlDirectory)
{
    NeighbourLimits limits;
    char name[IF_NAMESIZE] = {};
    const QString interface = interfaceIndex > 0 && if_indextoname(unsigned(interfaceIndex), name)
                                  ? QString::fromLocal8Bit(name)
                                  : QString();
    // The table is one for the whole host; Linux keeps its size only under "default", but a value
    // per interface, where a kernel has one, is the nearer.
    const auto read = [&](const char *key, int fallback) {
        const int byDefault =
            readNumber(sysctlDirectory + QStringLiteral("/default/") + QLatin1String(key), fallback);
        return interface.isEmpty() ? byDefault
                                   : readNumber(sysctlDirectory + QLatin1Char('/') + interface +
                                                    QLatin1Char('/') + QLatin1String(key),
                                                byDefault);
    };
    limits.capacity = read("gc_thresh3", limits.capacity);
    const int probes = read("mcast_solicit", 3) + read("app_solicit", 0);
    limits.unresolvedHoldMs = std::max(1, probes) * read("retrans_time_ms", 1000);
    return limits;
}

} // namespace probe
