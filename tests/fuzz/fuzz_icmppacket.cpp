// The ICMP reply parser on arbitrary packets, with and without an IPv4 header, with and without the
// checksum check. A packet it accepts must be read from the right bytes: the fields are compared
// with the bytes here, an accepted checksum must really be right, and every echo message built
// by the engine parses back to what was put in.

#include "probe/icmppacket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using probe::IcmpPacket;

namespace {

quint16 be16(const uint8_t *p)
{
    return quint16((p[0] << 8) | p[1]);
}

void checkAgainstBytes(const uint8_t *data, size_t size, bool hasIpHeader, bool verify)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<IcmpPacket> packet = IcmpPacket::parse(bytes, hasIpHeader, verify);
    if (!packet)
        return;
    const uint8_t *icmp = data;
    size_t icmpSize = size;
    if (hasIpHeader) {
        if (size < 20 || (data[0] >> 4) != 4 || data[9] != 1)
            std::abort();
        const size_t headerLength = size_t(data[0] & 0x0f) * 4;
        const size_t totalLength = be16(data + 2);
        if (headerLength < 20 || headerLength > size || totalLength < headerLength)
            std::abort();
        quint32 source = 0, destination = 0;
        std::memcpy(&source, data + 12, 4);
        std::memcpy(&destination, data + 16, 4);
        if (packet->ipSource != source || packet->ipDestination != destination)
            std::abort();
        icmp = data + headerLength;
        icmpSize = std::min(size, totalLength) - headerLength;
    } else if (packet->ipSource != 0 || packet->ipDestination != 0) {
        std::abort();
    }
    if (icmpSize < 8)
        std::abort();
    if (packet->type != icmp[0] || packet->code != icmp[1] || packet->identifier != be16(icmp + 4) ||
        packet->sequence != be16(icmp + 6))
        std::abort();
    if (packet->payload != QByteArrayView(reinterpret_cast<const char *>(icmp + 8), qsizetype(icmpSize - 8)))
        std::abort();
    if (verify &&
        IcmpPacket::checksum(QByteArrayView(reinterpret_cast<const char *>(icmp), qsizetype(icmpSize))) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (bool hasIpHeader : {false, true}) {
        for (bool verify : {false, true})
            checkAgainstBytes(data, size, hasIpHeader, verify);
    }
    // A packet that is accepted without the checksum check but rejected with it has a wrong sum.
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (IcmpPacket::parse(bytes, false, true) && !IcmpPacket::parse(bytes, false, false))
        std::abort();

    if (size >= 4) {
        const quint16 identifier = be16(data);
        const quint16 sequence = be16(data + 2);
        const QByteArrayView payload(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4));
        for (const QByteArray &built : {IcmpPacket::echoRequest(identifier, sequence, payload),
                                        IcmpPacket::echoReply(identifier, sequence, payload)}) {
            const std::optional<IcmpPacket> back = IcmpPacket::parse(built, false, true);
            if (!back || back->identifier != identifier || back->sequence != sequence ||
                back->payload != payload || back->code != 0)
                std::abort();
        }
    }
    return 0;
}
