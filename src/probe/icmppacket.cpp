/*
 * Builds ICMP echo messages and takes received ones apart. Both directions rest on the same
 * checksum routine: the builder stores its result in the header, and the parser, when asked, runs
 * it over the whole message. Parsing first strips an optional IPv4 header, so the ICMP checks
 * after it are the same for both input forms.
 */
#include "probe/icmppacket.h"

#include <cstring>

namespace probe {

namespace {

quint16 readBe16(const uchar *p)
{
    return quint16((quint16(p[0]) << 8) | p[1]);
}

quint32 readRaw32(const uchar *p)
{
    // Addresses stay in network order: copy the bytes as they are.
    quint32 value = 0;
    memcpy(&value, p, sizeof value);
    return value;
}

QByteArray buildEcho(quint8 type, quint16 identifier, quint16 sequence, QByteArrayView payload)
{
    QByteArray packet(8, '\0');
    packet[0] = char(type);
    packet[4] = char(identifier >> 8);
    packet[5] = char(identifier & 0xff);
    packet[6] = char(sequence >> 8);
    packet[7] = char(sequence & 0xff);
    packet.append(payload.data(), payload.size());
    // The checksum bytes must still be zero here, as they are summed too. Type 8, identifier 1,
    // sequence 1 and no payload add up to 0x0802, giving 0xf7fd.
    const quint16 sum = IcmpPacket::checksum(packet);
    packet[2] = char(sum >> 8);
    packet[3] = char(sum & 0xff);
    return packet;
}

} // namespace

quint16 IcmpPacket::checksum(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype size = bytes.size();
    quint64 sum = 0;
    qsizetype i = 0;
    for (; i + 1 < size; i += 2)
        sum += readBe16(p + i);
    // An odd last byte counts as the high half of a word padded with zero.
    if (i < size)
        sum += quint32(p[i]) << 8;
    // One fold can carry again: 0x1ffff becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum & 0xffff);
}

std::optional<IcmpPacket> IcmpPacket::parse(QByteArrayView bytes, bool hasIpHeader, bool verifyChecksum)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    qsizetype size = bytes.size();
    IcmpPacket packet;
    if (hasIpHeader) {
        if (size < 20 || (p[0] >> 4) != 4)
            return std::nullopt;
        const qsizetype headerLength = qsizetype(p[0] & 0x0f) * 4;
        const qsizetype totalLength = readBe16(p + 2);
        // Keeps the pointer advance below inside the buffer and the remaining size from going
        // negative.
        if (headerLength < 20 || totalLength < headerLength || size < headerLength)
            return std::nullopt;
        if (p[9] != 1) // not ICMP
            return std::nullopt;
        // Fragments would need reassembly, which the kernel does before raw delivery.
        if ((readBe16(p + 6) & 0x3fff) != 0)
            return std::nullopt;
        packet.ipSource = readRaw32(p + 12);
        packet.ipDestination = readRaw32(p + 16);
        // Trust the smaller of the datagram length and what was read: trailing bytes are link padding.
        if (totalLength < size)
            size = totalLength;
        p += headerLength;
        size -= headerLength;
    }
    if (size < 8)
        return std::nullopt;
    // Summed with its stored checksum, an intact message gives 0xffff, whose complement is 0.
    if (verifyChecksum && checksum(QByteArrayView(reinterpret_cast<const char *>(p), size)) != 0)
        return std::nullopt;
    packet.type = p[0];
    packet.code = p[1];
    packet.identifier = readBe16(p + 4);
    packet.sequence = readBe16(p + 6);
    // Copies the bytes, so the packet may outlive the caller's buffer.
    packet.payload = QByteArray(reinterpret_cast<const char *>(p + 8), size - 8);
    return packet;
}

QByteArray IcmpPacket::echoRequest(quint16 identifier, quint16 sequence, QByteArrayView payload)
{
    return buildEcho(EchoRequestType, identifier, sequence, payload);
}

QByteArray IcmpPacket::echoReply(quint16 identifier, quint16 sequence, QByteArrayView payload)
{
    return buildEcho(EchoReplyType, identifier, sequence, payload);
}

} // namespace probe
