#include "probe/icmpstatus.h"

#include <cerrno>

namespace probe {

qint32 icmpErrorStatus(quint8 type, quint8 code)
{
    switch (type) {
    case 3: // destination unreachable
        switch (code) {
        case 0:  // net
        case 6:  // net unknown
        case 9:  // net administratively prohibited
        case 11: // net for type of service
            return IpDestNetUnreachable;
        case 2:
            return IpDestProtUnreachable;
        case 3:
            return IpDestPortUnreachable;
        case 4: // fragmentation needed
            return IpPacketTooBig;
        case 5: // source route failed
            return IpBadRoute;
        default: // host, host unknown, isolated, prohibited, filtered ...
            return IpDestHostUnreachable;
        }
    case 4:
        return IpSourceQuench;
    case 5: // redirect: the kernel follows it; it only gets here if it reports one
        return IpBadRoute;
    case 11:
        return code == 1 ? IpTtlExpiredReassem : IpTtlExpiredTransit;
    case 12:
        return IpParamProblem;
    default:
        return IpGeneralFailure;
    }
}

qint32 sendErrorStatus(int error)
{
    switch (error) {
    case ENETUNREACH:
    case ENETDOWN:
        return IpDestNetUnreachable;
    case EHOSTUNREACH:
#ifdef EHOSTDOWN // not in every C library (mingw's has none)
    case EHOSTDOWN:
#endif
        return IpDestHostUnreachable;
    case ECONNREFUSED:
        return IpDestPortUnreachable;
    case EMSGSIZE:
        return IpPacketTooBig;
    case EACCES: // broadcast or a destination a firewall rule rejects locally
    case EPERM:
    case EINVAL:
        return IpBadDestination;
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
        return IpNoResources;
    default:
        return IpGeneralFailure;
    }
}

} // namespace probe
