#pragma once

// What the users of the IP Helper ICMP calls (the echo engine, the path tracer's channel) share.

// winsock2.h must come before windows.h, and both before the IP Helper headers.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

namespace probe::icmphelper {

// Room for the reply, the 8 bytes of an ICMP error's quoted header and the driver's status block,
// which the system writes behind them.
constexpr DWORD ReplyRoom = 256;
static_assert(ReplyRoom >= sizeof(ICMP_ECHO_REPLY) + 8 + 8 + 64);

// The system ran short of memory or quota for a send: a reason to send again later, not a verdict
// on the target.
inline bool isShortOfResources(DWORD error)
{
    switch (error) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_WORKING_SET_QUOTA:
        return true;
    default:
        return false;
    }
}

} // namespace probe::icmphelper
