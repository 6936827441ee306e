#pragma once

#include <QtGlobal>

#include <cstddef>

namespace probe {

// The reply record of one echo, laid out byte for byte like the reply buffer of the classic echo
// service (little-endian, 284 bytes). The caller owns it; Ping() fills it in and never clears it.
struct EchoReply
{
    quint32 Address = 0;       // address the reply (or the ICMP error) came from, network order
    quint32 Status = 0;        // 0: echo reply; otherwise an IpStatus code
    quint32 RoundTripTime = 0; // milliseconds
    quint16 DataSize = 0;      // bytes of echoed data stored from Data
    quint16 Reserved = 0;
    quint32 DataOffset = 0; // byte offset of the echoed data in this record (a pointer on the original)
    quint8 Ttl = 0;
    quint8 Tos = 0;
    quint8 Flags = 0;
    quint8 OptionsSize = 0;
    quint32 OptionsData = 0;
    char Data[4] = {};   // start of the echoed data ...
    char Text[250] = {}; // ... which continues here
    char Fill[2] = {};
};

static_assert(sizeof(EchoReply) == 284);
static_assert(offsetof(EchoReply, Status) == 4);
static_assert(offsetof(EchoReply, RoundTripTime) == 8);
static_assert(offsetof(EchoReply, Data) == 28);
static_assert(offsetof(EchoReply, Text) == 32);
static_assert(offsetof(EchoReply, Fill) == 282);

// Room for echoed data from EchoReply::Data up to the end of the declared reply size (280 bytes).
constexpr int EchoReplyDataRoom = 280 - int(offsetof(EchoReply, Data));

} // namespace probe
