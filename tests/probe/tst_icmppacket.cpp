// Pure parts of the echo probe: ICMP packet parsing and building, the checksum, status mapping and
// the reading of address texts. No network.
#include "probe/icmppacket.h"
#include "probe/icmpstatus.h"
#include "probe/inetaddr.h"

#include <QHostAddress>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <optional>

using namespace probe;

// Lets the optional travel through the test data columns of inetAddr_data(), where an empty one
// stands for a text that must be refused.
Q_DECLARE_METATYPE(std::optional<quint32>)

namespace {

// Dotted quad to network byte order, read by Qt rather than by the code under test.
quint32 networkOrder(const char *dotted)
{
    return qToBigEndian(QHostAddress(QString::fromLatin1(dotted)).toIPv4Address());
}

// A minimal IPv4 header (20 bytes) before an ICMP message, as a raw socket delivers it.
QByteArray withIpHeader(const QByteArray &icmp, const char *source, const char *destination,
                        quint8 protocol = 1, quint16 fragment = 0, int totalLengthAdjust = 0)
{
    // Fields not set below stay zero, the header's own checksum among them: the valid rows of
    // parse_data() therefore also pin that verifyChecksum concerns the ICMP message only.
    QByteArray ip(20, '\0');
    // Version 4 in the high half, header length in 32-bit words in the low half: 5 words are the
    // 20 bytes above.
    ip[0] = char(0x45);
    // The adjustment makes the header claim more or less than the bytes that follow. For the
    // 13-byte reply of parse_data(), -6 claims 27 bytes while 33 are there.
    const quint16 total = quint16(20 + icmp.size() + totalLengthAdjust);
    ip[2] = char(total >> 8);
    ip[3] = char(total & 0xff);
    // Flags and fragment offset share these two bytes: 0x2000 is the "more fragments" flag with
    // offset 0.
    ip[6] = char(fragment >> 8);
    ip[7] = char(fragment & 0xff);
    ip[8] = char(64);
    ip[9] = char(protocol);
    const quint32 s = networkOrder(source);
    const quint32 d = networkOrder(destination);
    // Both addresses are in network order already, so their bytes are copied as they lie in
    // memory.
    memcpy(ip.data() + 12, &s, 4);
    memcpy(ip.data() + 16, &d, 4);
    return ip + icmp;
}

QByteArray corrupted(QByteArray bytes, int index)
{
    // The array came in by value, so the caller's packet stays intact. A single flipped bit always
    // changes the ones' complement sum, so a verified checksum must notice it.
    bytes[index] = char(bytes[index] ^ 0x01);
    return bytes;
}

} // namespace

// Each _data slot fills the table for the slot of the same name, which Qt Test then runs once per
// row; the two must agree on column names and types, since QFETCH looks them up at run time.
class TestIcmpPacket : public QObject
{
    Q_OBJECT
private slots:
    void checksum_data();
    void checksum();
    void echoRequestRoundTrip_data();
    void echoRequestRoundTrip();
    void parse_data();
    void parse();
    void errorStatus_data();
    void errorStatus();
    void sendStatus_data();
    void sendStatus();
    void inetAddr_data();
    void inetAddr();
};

void TestIcmpPacket::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint16>("expected");
    // RFC 1071's worked example: sum 0xddf2, complement 0x220d.
    QTest::newRow("rfc1071") << QByteArray::fromHex("0001f203f4f5f6f7") << quint16(0x220d);
    // Odd length: the last byte is the high half of a word.
    // Odd length: the last byte is the high half of a word (0xddf2 + 0xab00 folds to 0x88f3).
    QTest::newRow("odd length") << QByteArray::fromHex("0001f203f4f5f6f7ab") << quint16(0x770c);
    // The words add up to 0x1ffff; the first fold gives 0xffff + 1 = 0x10000, which carries again
    // and folds to 1, complement 0xfffe. Folding only once would lose that last carry.
    QTest::newRow("carry folds twice") << QByteArray::fromHex("ffffffff0001") << quint16(0xfffe);
    // Nothing to add up leaves a sum of 0, whose complement is all ones.
    QTest::newRow("empty") << QByteArray() << quint16(0xffff);
}

void TestIcmpPacket::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint16, expected);
    QCOMPARE(IcmpPacket::checksum(bytes), expected);
}

void TestIcmpPacket::echoRequestRoundTrip_data()
{
    QTest::addColumn<quint16>("identifier");
    QTest::addColumn<quint16>("sequence");
    QTest::addColumn<QByteArray>("payload");
    // Five payload bytes make a message of 13, so building and verifying both meet the odd last
    // byte.
    QTest::newRow("hello") << quint16(0x1234) << quint16(1) << QByteArray("hello");
    // Bytes above 0x7f are negative where char is signed; sign extension while putting the fields
    // together would show here.
    QTest::newRow("high bits") << quint16(0xfedc) << quint16(0xffff) << QByteArray("hello");
    // Eight bytes, a bare header, is the shortest message the parser has to accept; parse_data()
    // refuses seven.
    QTest::newRow("empty payload") << quint16(1) << quint16(0) << QByteArray();
    QTest::newRow("even payload") << quint16(7) << quint16(0x8000) << QByteArray("abcd");
}

void TestIcmpPacket::echoRequestRoundTrip()
{
    QFETCH(quint16, identifier);
    QFETCH(quint16, sequence);
    QFETCH(QByteArray, payload);
    const QByteArray request = IcmpPacket::echoRequest(identifier, sequence, payload);
    QCOMPARE(request.size(), 8 + payload.size());
    QCOMPARE(uchar(request[0]), IcmpPacket::EchoRequestType);
    QCOMPARE(IcmpPacket::checksum(request), quint16(0)); // a correct checksum sums to zero
    const auto parsed = IcmpPacket::parse(request, false, true);
    // QVERIFY leaves the test function when it fails, so the dereferences below are reached only
    // with a parsed packet.
    QVERIFY(parsed);
    QCOMPARE(parsed->type, IcmpPacket::EchoRequestType);
    QCOMPARE(parsed->identifier, identifier);
    QCOMPARE(parsed->sequence, sequence);
    QCOMPARE(parsed->payload, payload);

    // The reply takes the other way in, behind an IP header, which is where the parser gets the
    // two addresses compared at the end.
    const QByteArray reply = IcmpPacket::echoReply(identifier, sequence, payload);
    const auto parsedReply = IcmpPacket::parse(withIpHeader(reply, "127.0.0.9", "127.0.0.1"), true, true);
    QVERIFY(parsedReply);
    QCOMPARE(parsedReply->type, IcmpPacket::EchoReplyType);
    QCOMPARE(parsedReply->identifier, identifier);
    QCOMPARE(parsedReply->sequence, sequence);
    QCOMPARE(parsedReply->payload, payload);
    QCOMPARE(parsedReply->ipSource, networkOrder("127.0.0.9"));
    QCOMPARE(parsedReply->ipDestination, networkOrder("127.0.0.1"));
}

void TestIcmpPacket::parse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("hasIpHeader");
    QTest::addColumn<bool>("verifyChecksum");
    QTest::addColumn<bool>("valid");
    // Looked at for valid rows only; the refused ones leave it empty.
    QTest::addColumn<QByteArray>("payload");

    // parse() expects this identifier and sequence in every valid row, so such rows must be built
    // from this reply. It is 13 bytes long: 8 of header and 5 of payload.
    const QByteArray reply = IcmpPacket::echoReply(0x4242, 9, "hello");
    const QByteArray framed = withIpHeader(reply, "127.0.0.9", "127.0.0.1");

    QTest::newRow("icmp only") << reply << false << true << true << QByteArray("hello");
    QTest::newRow("with ip header") << framed << true << true << true << QByteArray("hello");
    // The header claims 33 bytes and 39 arrive. Zeros do not change the checksum, so it is the
    // payload comparison that shows whether the padding was cut off.
    QTest::newRow("link padding trimmed")
        << framed + QByteArray(6, '\0') << true << true << true << QByteArray("hello");
    QTest::newRow("ip options skipped") << [&] {
        QByteArray b = framed;
        b[0] = char(0x46); // 24-byte header
        b.insert(20, QByteArray(4, '\x01'));
        // The total must grow with the options, from 33 to 37; left as it was, it would cut the
        // last four bytes off the payload.
        const quint16 total = quint16(b.size());
        b[2] = char(total >> 8);
        b[3] = char(total & 0xff);
        return b;
    }() << true << true << true << QByteArray("hello");

    QTest::newRow("empty") << QByteArray() << false << false << false << QByteArray();
    QTest::newRow("seven bytes") << reply.left(7) << false << false << false << QByteArray();
    // Byte 9 is the second payload byte, behind the 8-byte ICMP header: all fields still read
    // correctly and only the checksum gives the damage away.
    QTest::newRow("bad checksum") << corrupted(reply, 9) << false << true << false << QByteArray();
    QTest::newRow("bad checksum unchecked")
        << corrupted(reply, 9) << false << false << true << QByteArray("hdllo"); // e with its low bit flipped
    QTest::newRow("short ip header") << framed.left(19) << true << false << false << QByteArray();
    QTest::newRow("ipv6 version") << [&] {
        QByteArray b = framed;
        // Version 6 with the header length still 5, so the version alone is the reason to refuse.
        b[0] = char(0x65);
        return b;
    }() << true << false << false << QByteArray();
    QTest::newRow("ihl below 5") << [&] {
        QByteArray b = framed;
        // Four words claim a 16-byte header, shorter than any IPv4 header can be.
        b[0] = char(0x44);
        return b;
    }() << true << false << false << QByteArray();
    QTest::newRow("ihl past the end") << [&] {
        QByteArray b = framed.left(30);
        b[0] = char(0x4f); // 60-byte header claimed, 30 bytes read
        return b;
    }() << true << false << false << QByteArray();
    // Protocol 17 is UDP. The bytes behind the header are still a well-formed echo reply, so the
    // protocol field has to decide.
    QTest::newRow("not icmp") << withIpHeader(reply, "127.0.0.9", "127.0.0.1", 17) << true << false << false
                              << QByteArray();
    // Even a first fragment, which does carry the ICMP header, is refused.
    QTest::newRow("fragment") << withIpHeader(reply, "127.0.0.9", "127.0.0.1", 1, 0x2000) << true << false
                              << false << QByteArray();
    // 20 + 13 - 21 claims 12 bytes in all, less than the header itself; subtracting the header
    // length unchecked would go negative.
    QTest::newRow("total length below header")
        << withIpHeader(reply, "127.0.0.9", "127.0.0.1", 1, 0, -21) << true << false << false << QByteArray();
    // 27 claimed bytes leave 7 for ICMP, one short of its header, although the buffer holds more.
    QTest::newRow("total length cuts icmp short")
        << withIpHeader(reply, "127.0.0.9", "127.0.0.1", 1, 0, -6) << true << false << false << QByteArray();
    // 31 claimed bytes leave 11 for ICMP: the header and "hel". The checksum is not verified here,
    // as it was computed over all five payload bytes.
    QTest::newRow("total length cuts payload") << withIpHeader(reply, "127.0.0.9", "127.0.0.1", 1, 0, -2)
                                               << true << false << true << QByteArray("hel");
}

void TestIcmpPacket::parse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, hasIpHeader);
    QFETCH(bool, verifyChecksum);
    QFETCH(bool, valid);
    QFETCH(QByteArray, payload);
    const auto parsed = IcmpPacket::parse(bytes, hasIpHeader, verifyChecksum);
    // A mismatch ends the test here, so the block below never dereferences an empty result.
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        QCOMPARE(parsed->identifier, quint16(0x4242));
        QCOMPARE(parsed->sequence, quint16(9));
        QCOMPARE(parsed->payload, payload);
    }
}

void TestIcmpPacket::errorStatus_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::newRow("net unreachable") << 3 << 0 << int(IpDestNetUnreachable);
    QTest::newRow("host unreachable") << 3 << 1 << int(IpDestHostUnreachable);
    QTest::newRow("protocol unreachable") << 3 << 2 << int(IpDestProtUnreachable);
    QTest::newRow("port unreachable") << 3 << 3 << int(IpDestPortUnreachable);
    QTest::newRow("fragmentation needed") << 3 << 4 << int(IpPacketTooBig);
    QTest::newRow("source route failed") << 3 << 5 << int(IpBadRoute);
    // Codes 6 and 7 share the statuses of codes 0 and 1.
    QTest::newRow("net unknown") << 3 << 6 << int(IpDestNetUnreachable);
    QTest::newRow("host unknown") << 3 << 7 << int(IpDestHostUnreachable);
    QTest::newRow("host prohibited") << 3 << 10 << int(IpDestHostUnreachable);
    QTest::newRow("admin prohibited") << 3 << 13 << int(IpDestHostUnreachable);
    QTest::newRow("source quench") << 4 << 0 << int(IpSourceQuench);
    QTest::newRow("ttl in transit") << 11 << 0 << int(IpTtlExpiredTransit);
    QTest::newRow("ttl in reassembly") << 11 << 1 << int(IpTtlExpiredReassem);
    QTest::newRow("parameter problem") << 12 << 0 << int(IpParamProblem);
    // Stands for the types without a mapping of their own, which must end in a general failure.
    QTest::newRow("unknown type") << 42 << 0 << int(IpGeneralFailure);
}

void TestIcmpPacket::errorStatus()
{
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, status);
    QCOMPARE(icmpErrorStatus(quint8(type), quint8(code)), status);
}

void TestIcmpPacket::sendStatus_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::newRow("no route to net") << ENETUNREACH << int(IpDestNetUnreachable);
    QTest::newRow("no route to host") << EHOSTUNREACH << int(IpDestHostUnreachable);
    QTest::newRow("broadcast refused") << EACCES << int(IpBadDestination);
    QTest::newRow("too big") << EMSGSIZE << int(IpPacketTooBig);
    QTest::newRow("out of memory") << ENOMEM << int(IpNoResources);
    // EIO stands for the errors that have no status of their own.
    QTest::newRow("anything else") << EIO << int(IpGeneralFailure);
}

void TestIcmpPacket::sendStatus()
{
    QFETCH(int, error);
    QFETCH(int, status);
    QCOMPARE(sendErrorStatus(error), status);
}

void TestIcmpPacket::inetAddr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<quint32>>("expected");
    const auto be = [](quint32 hostOrder) { return std::optional<quint32>(qToBigEndian(hostOrder)); };
    QTest::newRow("dotted quad") << QStringLiteral("192.168.0.20") << be(0xc0a80014);
    QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << be(0x7f000001);
    // The last part fills all bytes the earlier ones leave: here 1 spreads over 24 bits and gives
    // 127.0.0.1.
    QTest::newRow("two parts") << QStringLiteral("127.1") << be(0x7f000001);
    // 258 is 0x0102 and fills the last 16 bits, which makes 10.1.1.2.
    QTest::newRow("three parts") << QStringLiteral("10.1.258") << be(0x0a010102);
    QTest::newRow("one number") << QStringLiteral("2130706433") << be(0x7f000001);
    QTest::newRow("hex part") << QStringLiteral("0x7f.0.0.1") << be(0x7f000001);
    // A leading zero means octal, so 010 is 8 and not 10.
    QTest::newRow("octal part") << QStringLiteral("010.0.0.1") << be(0x08000001);
    QTest::newRow("hex digits either case") << QStringLiteral("0xA.0Xb.0xC.0xd") << be(0x0a0b0c0d);
    QTest::newRow("two parts fill 24 bits") << QStringLiteral("1.16777215") << be(0x01ffffff);
    QTest::newRow("three parts fill 16 bits") << QStringLiteral("1.2.65535") << be(0x0102ffff);
    QTest::newRow("tab then text") << QStringLiteral("127.0.0.1\t# gate") << be(0x7f000001);
    QTest::newRow("hex prefix without digits") << QStringLiteral("0x.0.0.1") << std::optional<quint32>();
    QTest::newRow("three parts too big") << QStringLiteral("1.2.65536") << std::optional<quint32>();
    // Only the last part may exceed one byte; 256 in front of it is refused.
    QTest::newRow("leading part too big") << QStringLiteral("256.1") << std::optional<quint32>();
    QTest::newRow("beyond 32 bits") << QStringLiteral("4294967296") << std::optional<quint32>();
    QTest::newRow("empty part") << QStringLiteral("1..2") << std::optional<quint32>();
    QTest::newRow("sign") << QStringLiteral("+1.2.3.4") << std::optional<quint32>();
    // inet_addr stops at white space and ignores what follows it.
    QTest::newRow("trailing newline") << QStringLiteral("127.0.0.1\n") << be(0x7f000001);
    QTest::newRow("blank then text") << QStringLiteral("127.0.0.1 door") << be(0x7f000001);
    // White space ends an address but may not come before one.
    QTest::newRow("leading blank") << QStringLiteral(" 127.0.0.1") << std::optional<quint32>();
    QTest::newRow("letter after address") << QStringLiteral("127.0.0.1x") << std::optional<quint32>();
    // All ones is the value inet_addr itself returns for an error, so this address cannot be told
    // from a failure and counts as one, however it is written.
    QTest::newRow("all ones") << QStringLiteral("255.255.255.255") << std::optional<quint32>();
    QTest::newRow("all ones as number") << QStringLiteral("4294967295") << std::optional<quint32>();
    // Well formed, yet refused, in the short form below as well.
    QTest::newRow("zero") << QStringLiteral("0.0.0.0") << std::optional<quint32>();
    QTest::newRow("zero short") << QStringLiteral("0") << std::optional<quint32>();
    QTest::newRow("empty") << QString() << std::optional<quint32>();
    QTest::newRow("name") << QStringLiteral("frontdoor") << std::optional<quint32>();
    QTest::newRow("part too big") << QStringLiteral("1.2.3.256") << std::optional<quint32>();
    QTest::newRow("five parts") << QStringLiteral("1.2.3.4.5") << std::optional<quint32>();
    // The leading zero makes the part octal, where 8 is no digit.
    QTest::newRow("bad octal") << QStringLiteral("1.2.3.08") << std::optional<quint32>();
    QTest::newRow("trailing dot") << QStringLiteral("1.2.3.") << std::optional<quint32>();
    // A NUL is not white space. Handing the text on as a C string would end it there and wrongly
    // accept 127.0.0.1.
    QTest::newRow("embedded nul") << QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("9")
                                  << std::optional<quint32>();
    // Unicode counts these as decimal digits and QChar::isDigit() accepts them; an address may use
    // ASCII digits only.
    QTest::newRow("arabic-indic digits")
        << QString::fromUtf8("\u0661\u0662\u0667.0.0.1") << std::optional<quint32>();
    QTest::newRow("fullwidth digit") << QString::fromUtf8("127.0.0.\uff11") << std::optional<quint32>();
}

void TestIcmpPacket::inetAddr()
{
    QFETCH(QString, text);
    QFETCH(std::optional<quint32>, expected);
    // The qualifier is needed: inside this class the plain name finds the test slot. Two empty
    // optionals compare equal, so refused texts need no branch of their own.
    QCOMPARE(probe::inetAddr(text), expected);
}

QTEST_GUILESS_MAIN(TestIcmpPacket)
#include "tst_icmppacket.moc"
