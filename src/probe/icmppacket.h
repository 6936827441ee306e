#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

namespace probe {

// One ICMP message read from a socket, reduced to what the echo engine matches on. Pure data: the
// functions below work on bytes only, so they can be tested and fuzzed without a network.
struct IcmpPacket
{
    quint8 type = 0;
    quint8 code = 0;
    quint16 identifier = 0; // host order
    quint16 sequence = 0;   // host order
    // Source and destination of the IP header (network order); 0 when the bytes had no IP header.
    quint32 ipSource = 0;
    quint32 ipDestination = 0;
    QByteArray payload; // data after the 8-byte ICMP header

    static constexpr quint8 EchoReplyType = 0;
    static constexpr quint8 EchoRequestType = 8;

    // Reads an ICMP message. With hasIpHeader the bytes start with an IPv4 header (raw sockets);
    // otherwise they start with the ICMP header (ping sockets, the error queue). With
    // verifyChecksum the ICMP checksum must be right. nullopt for anything malformed or truncated.
    static std::optional<IcmpPacket> parse(QByteArrayView bytes, bool hasIpHeader, bool verifyChecksum);

    // An echo request with a correct checksum (ping sockets replace identifier and checksum).
    static QByteArray echoRequest(quint16 identifier, quint16 sequence, QByteArrayView payload);

    // An echo reply, as a peer would answer; used to build crafted replies.
    static QByteArray echoReply(quint16 identifier, quint16 sequence, QByteArrayView payload);

    // The Internet checksum (RFC 1071) of the bytes, in network order when stored as two bytes.
    static quint16 checksum(QByteArrayView bytes);
};

} // namespace probe
