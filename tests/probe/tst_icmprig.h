#pragma once

// Helpers for tests that run inside scripts/rig.sh: address literals of the rig, crafted packets,
// and taking away the rights to open ICMP sockets.
#include "probe/icmppacket.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cstring>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rig {

// Outcomes the rig gives (see scripts/rig.sh).
inline constexpr const char *Answering = "127.0.0.1";
inline constexpr const char *Silent = "127.0.0.7";
inline constexpr const char *Unreachable = "127.0.0.250";
// Drops the first echo request it gets and answers the rest.
inline constexpr const char *DropsFirst = "127.0.0.251";

// Makes the addresses that drop their first echo request drop the next one again.
inline bool rearmDropsFirst()
{
    return QProcess::execute(QStringLiteral("nft"),
                             {QStringLiteral("flush"), QStringLiteral("set"), QStringLiteral("ip"),
                              QStringLiteral("rig"), QStringLiteral("dropped_once")}) == 0;
}

// Makes every address of the range (an nft prefix, say "127.2.0.0/16") drop echo requests, until the
// rig ends.
inline bool silenceRange(const char *prefix)
{
    return QProcess::execute(QStringLiteral("nft"),
                             {QStringLiteral("add"), QStringLiteral("rule"), QStringLiteral("ip"),
                              QStringLiteral("rig"), QStringLiteral("input"), QStringLiteral("ip"),
                              QStringLiteral("daddr"), QString::fromLatin1(prefix), QStringLiteral("icmp"),
                              QStringLiteral("type"), QStringLiteral("echo-request"),
                              QStringLiteral("drop")}) == 0;
}

inline bool active()
{
    return qgetenv("TELVAR_RIG") == "1";
}

// True when the rig runs in a user namespace of its own (an unprivileged run): there "root" holds
// only the namespace's rights, and only one group is mapped.
inline bool inUserNamespace()
{
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (!map.open(QIODevice::ReadOnly))
        return false;
    return map.readAll().simplified() != "0 0 4294967295";
}

inline quint32 address(const char *text)
{
    return quint32(inet_addr(text));
}

// 127.0.1.0 onwards: answering addresses; 127.0.0.2 onwards (up to .200): silent ones.
inline quint32 answering(int index)
{
    return htonl(0x7f000100u + quint32(index));
}

inline quint32 silent(int index)
{
    Q_ASSERT(index >= 0 && index < 199);
    return htonl(0x7f000002u + quint32(index));
}

// Sends an ICMP message with a forged IPv4 source to 127.0.0.1, where the socket under test listens.
inline bool injectIcmp(const char *source, const QByteArray &icmp)
{
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW); // implies IP_HDRINCL
    if (fd < 0)
        return false;
    QByteArray ip(20, '\0');
    ip[0] = char(0x45);
    const quint16 total = quint16(20 + icmp.size());
    ip[2] = char(total >> 8);
    ip[3] = char(total & 0xff);
    ip[8] = char(64);
    ip[9] = char(IPPROTO_ICMP);
    const quint32 s = address(source);
    const quint32 d = address("127.0.0.1");
    memcpy(ip.data() + 12, &s, 4);
    memcpy(ip.data() + 16, &d, 4);
    const QByteArray packet = ip + icmp;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = d;
    const bool ok = ::sendto(fd, packet.constData(), size_t(packet.size()), 0,
                             reinterpret_cast<sockaddr *>(&to), sizeof to) == packet.size();
    ::close(fd);
    return ok;
}

// While alive, this thread may open neither a raw socket (CAP_NET_RAW out of its effective set) nor a
// ping socket (net.ipv4.ping_group_range "1 0", the kernel's default). Only inside the rig. Not
// possible when the rig runs in a user namespace (an unprivileged run), which maps a single group:
// ok() then says false.
class NoIcmpRights
{
public:
    NoIcmpRights()
    {
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
        if (!range.open(QIODevice::ReadOnly))
            return;
        m_savedRange = range.readAll().trimmed();
        range.close();
        m_ok = writeRange("1 0") && setNetRaw(false);
    }
    ~NoIcmpRights()
    {
        setNetRaw(true);
        if (!m_savedRange.isEmpty())
            writeRange(m_savedRange);
    }
    NoIcmpRights(const NoIcmpRights &) = delete;
    NoIcmpRights &operator=(const NoIcmpRights &) = delete;
    bool ok() const { return m_ok; }

private:
    static bool writeRange(const QByteArray &value)
    {
        // Unbuffered, so that the kernel's refusal (EINVAL for groups a user namespace does not
        // map) shows in the write's result; then read back to be sure.
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
        if (!range.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || range.write(value) != value.size())
            return false;
        range.close();
        if (!range.open(QIODevice::ReadOnly))
            return false;
        return range.readAll().simplified().replace(' ', '\t') == value.simplified().replace(' ', '\t');
    }
    static bool setNetRaw(bool on)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0)
            return false;
        if (on)
            data[0].effective |= 1U << CAP_NET_RAW;
        else
            data[0].effective &= ~(1U << CAP_NET_RAW);
        return syscall(SYS_capset, &header, data) == 0;
    }

    QByteArray m_savedRange;
    bool m_ok = false;
};

} // namespace rig
