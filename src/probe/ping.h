#pragma once

#include "probe/echoreply.h"
#include "probe/icmpsocket.h"

#include <QString>

namespace probe {

// Sends one echo request ("hello", 1000 ms time-out) to the address text and waits for its outcome.
// Returns -1 when the text gives no usable address (see inetAddr()) or no ICMP socket can be opened:
// nothing is sent and reply is not touched. Otherwise the Status written into reply: 0 for an echo
// reply (RoundTripTime then holds the milliseconds), an IpStatus code for a time-out or ICMP error.
// Blocks for up to the time-out: meant for tools and tests, never for the GUI thread, where the
// sweep uses IcmpEchoEngine instead.
qint32 Ping(const QString &address, EchoReply &reply);
// The same on a chosen kind of socket.
qint32 Ping(const QString &address, EchoReply &reply, IcmpSocket::Kind kind);

} // namespace probe
