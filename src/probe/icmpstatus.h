#pragma once

#include <QtGlobal>

namespace probe {

// Status codes of an echo, numbered like the classic ICMP echo service so that logs and tools that
// know those numbers read ours the same way.
enum IpStatus : qint32 {
    IpSuccess = 0,
    IpBufTooSmall = 11001,
    IpDestNetUnreachable = 11002,
    IpDestHostUnreachable = 11003,
    IpDestProtUnreachable = 11004,
    IpDestPortUnreachable = 11005,
    IpNoResources = 11006,
    IpBadOption = 11007,
    IpHwError = 11008,
    IpPacketTooBig = 11009,
    IpReqTimedOut = 11010,
    IpBadReq = 11011,
    IpBadRoute = 11012,
    IpTtlExpiredTransit = 11013,
    IpTtlExpiredReassem = 11014,
    IpParamProblem = 11015,
    IpSourceQuench = 11016,
    IpOptionTooBig = 11017,
    IpBadDestination = 11018,
    IpGeneralFailure = 11050,
};

// Status for an ICMP error message (type 3, 4, 5, 11, 12) about one of our echo requests.
qint32 icmpErrorStatus(quint8 type, quint8 code);
// Status for a send that the local stack refused for this destination (errno of sendto()).
qint32 sendErrorStatus(int error);

} // namespace probe
