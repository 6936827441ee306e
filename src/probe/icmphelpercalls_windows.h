#pragma once

// What the users of the IP Helper ICMP calls (the echo engine, the path tracer's channel) share.

// winsock2.h must come before windows.h, and both before the IP Helper headers.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
#include <winternl.h>
// clang-format on

#include <algorithm>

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

// The status an echo's report (its asynchronous procedure call) carries.
inline LONG reportStatus(const void *ioStatus)
{
    return static_cast<const IO_STATUS_BLOCK *>(ioStatus)->Status;
}

// How the report tells that the system ended the echo for want of room instead of waiting for its
// answer: wine's ICMP driver, for one, holds 256 echoes at once and ends the others so, though their
// requests went out. Not a verdict on the target: the echo goes out again once there is room.
inline bool endedForWantOfRoom(LONG status)
{
    constexpr LONG StatusNoMemory = LONG(0xC0000017);
    constexpr LONG StatusInsufficientResources = LONG(0xC000009A);
    return status == StatusNoMemory || status == StatusInsufficientResources;
}

// Echoes the system has room for at once, once it ended one of them for want of room: what it still
// holds of ours. Room comes back as those end, so a sender holds itself to that many until its
// session ends.
inline int roomAfterRefusal(int stillHeld)
{
    return std::max(1, stillHeld);
}

} // namespace probe::icmphelper
