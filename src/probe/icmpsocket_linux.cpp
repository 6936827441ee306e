#include "probe/icmpsocket.h"

#include "probe/icmppacket.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace probe {

namespace {

// Errors the kernel leaves pending on the socket after an ICMP error (icmp_err_convert()); a data
// read returns such an error once, the real report is in the error queue.
bool isPendingIcmpError(int error)
{
    switch (error) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENOPROTOOPT:
    case ECONNREFUSED:
    case EMSGSIZE:
    case EOPNOTSUPP:
    case EHOSTDOWN:
    case ENONET:
    case EPROTO:
    case ENETDOWN:
    case EACCES:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

qint64 clockNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace

IcmpSocket::~IcmpSocket()
{
    close();
}

qint64 IcmpSocket::realtimeNs()
{
    return clockNs(CLOCK_REALTIME);
}

qint64 IcmpSocket::monotonicNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

bool IcmpSocket::open(Kind kind)
{
    close();
    m_reason.clear();
    int datagramError = 0;
    int rawError = 0;
    if (kind != Kind::Raw && openDatagram(datagramError))
        return true;
    if (kind == Kind::Datagram) {
        m_reason = QStringLiteral("The ICMP ping socket cannot be opened (%1). Let the program's group open "
                                  "ping sockets with the sysctl net.ipv4.ping_group_range (for example "
                                  "\"0 2147483647\").")
                       .arg(errorText(datagramError));
        return false;
    }
    if (openRaw(rawError))
        return true;
    if (kind == Kind::Raw) {
        m_reason =
            QStringLiteral("The raw ICMP socket cannot be opened (%1). Grant the program the capability "
                           "CAP_NET_RAW (setcap cap_net_raw+ep on its executable).")
                .arg(errorText(rawError));
        return false;
    }
    m_reason =
        QStringLiteral("No ICMP socket can be opened (ping socket: %1; raw socket: %2). Either let the "
                       "program's group open ping sockets with the sysctl net.ipv4.ping_group_range "
                       "(for example \"0 2147483647\"), or grant the program the capability CAP_NET_RAW "
                       "(setcap cap_net_raw+ep on its executable).")
            .arg(errorText(datagramError), errorText(rawError));
    return false;
}

bool IcmpSocket::openDatagram(int &error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Port 0: the kernel picks a free identifier, so no other ping socket shares it and every reply
    // it hands us is ours. Binding a chosen identifier could share it with another socket.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_kind = Kind::Datagram;
    m_identifier = ntohs(local.sin_port);
    configure();
    return true;
}

bool IcmpSocket::openRaw(int &error)
{
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // A raw socket sees every ICMP message of the host; let only echo replies through. ICMP errors
    // about our requests still reach the error queue (IP_RECVERR), which says which request they
    // concern more reliably than the quoted header of a type 3 message.
    icmp_filter filter{};
    filter.data = ~(1U << ICMP_ECHOREPLY);
    if (::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_kind = Kind::Raw;
    // Raw identifiers are ours to choose; a random one keeps clear of other pingers on the host,
    // and replies are checked against identifier, sequence and source anyway.
    m_identifier = quint16(QRandomGenerator::system()->bounded(1, 0x10000));
    configure();
    return true;
}

void IcmpSocket::configure()
{
    const int on = 1;
    // Without IP_RECVERR an unconnected socket learns nothing of unreachables.
    ::setsockopt(m_fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    // Kernel receive stamps keep the round-trip time right when the event loop reads late.
    ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Replies of a batch must fit until the next drain, and with thousands of echoes in flight to
    // routed targets, replies of earlier batches may come in at once. SO_RCVBUFFORCE (with
    // CAP_NET_ADMIN) passes net.core.rmem_max; SO_RCVBUF is capped at twice that.
    const int receiveBuffer = 4 << 20;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // An echo to an on-link address that does not answer stays in the send buffer until its
    // neighbour's resolution fails, about 3 s, long after its time-out: with the default buffer
    // (about 256 such packets) the next round of them could not leave until then.
    const int sendBuffer = 4 << 20;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUFFORCE, &sendBuffer, sizeof sendBuffer) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
}

void IcmpSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_identifier = 0;
}

int IcmpSocket::sendOnce(quint32 addressNetworkOrder, quint16 sequence, const QByteArray &payload)
{
    // Ping sockets fill in identifier and checksum themselves; the packet is the same otherwise.
    const QByteArray packet = IcmpPacket::echoRequest(m_identifier, sequence, payload);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = addressNetworkOrder;
    for (;;) {
        const ssize_t sent = ::sendto(m_fd, packet.constData(), size_t(packet.size()), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr *>(&target), sizeof target);
        if (sent >= 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

int IcmpSocket::sendEcho(quint32 addressNetworkOrder, quint16 sequence, const QByteArray &payload,
                         QList<Event> &drainedErrors)
{
    int error = sendOnce(addressNetworkOrder, sequence, payload);
    // An earlier ICMP error fails the next send to any target and nothing is sent; reading the error
    // queue clears it. A few rounds, since another error may arrive between the drain and the retry.
    for (int round = 0; round < 3 && error != 0 && error != EAGAIN && error != ENOBUFS; ++round) {
        bool drained = false;
        Event event;
        int readError = 0;
        while (readErrorQueue(event, readError)) {
            drained = true;
            if (event.type == Event::Error)
                drainedErrors.append(event);
        }
        // With nothing in the queue, the failure is this destination's own (say, no route to it):
        // one more try tells which, since a pending error is cleared by the send that reported it.
        error = sendOnce(addressNetworkOrder, sequence, payload);
        if (!drained)
            break;
    }
    return error;
}

bool IcmpSocket::setTimeToLive(int hops)
{
    // -1 is the kernel's word for "the default" (net.ipv4.ip_default_ttl).
    const int value = hops > 0 ? hops : -1;
    return ::setsockopt(m_fd, SOL_IP, IP_TTL, &value, sizeof value) == 0;
}

bool IcmpSocket::readErrorQueue(Event &event, int &readError)
{
    readError = 0;
    event = Event();
    if (m_fd < 0)
        return false;
    char buffer[576];
    alignas(cmsghdr) char control[512];
    sockaddr_in from{};
    iovec iov{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received = -1;
    do {
        received = ::recvmsg(m_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            readError = errno;
        return false;
    }
    event.type = Event::Foreign;
    const sock_extended_err *extended = nullptr;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR)
            extended = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
    }
    if (!extended)
        return true;
    // The queue hands back our own request: its header tells identifier and sequence.
    const QByteArrayView bytes(buffer, received);
    const bool withIpHeader = received > 0 && (uchar(buffer[0]) >> 4) == 4;
    const auto request = IcmpPacket::parse(bytes, withIpHeader, false);
    if (!request || request->type != IcmpPacket::EchoRequestType || request->identifier != m_identifier)
        return true;
    event.type = Event::Error;
    event.sequence = request->sequence;
    event.address = from.sin_addr.s_addr;
    if (event.address == 0)
        event.address = request->ipDestination;
    if (extended->ee_origin == SO_EE_ORIGIN_ICMP) {
        event.icmpType = extended->ee_type;
        event.icmpCode = extended->ee_code;
        const auto *offender = reinterpret_cast<const sockaddr_in *>(SO_EE_OFFENDER(extended));
        if (offender->sin_family == AF_INET)
            event.offender = offender->sin_addr.s_addr;
    } else {
        event.localError = int(extended->ee_errno);
    }
    return true;
}

bool IcmpSocket::readData(Event &event, int &readError)
{
    readError = 0;
    event = Event();
    if (m_fd < 0)
        return false;
    char buffer[2048];
    alignas(cmsghdr) char control[256];
    sockaddr_in from{};
    iovec iov{buffer, sizeof buffer};
    msghdr message{};
    ssize_t received = -1;
    // Bounded: each pending error is returned once, but errors may keep arriving meanwhile.
    for (int attempt = 0;; ++attempt) {
        message = msghdr();
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        received = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
        if (received >= 0)
            break;
        // A pending ICMP error is returned once by a data read; its report waits in the error queue.
        if ((errno == EINTR || isPendingIcmpError(errno)) && attempt < 64)
            continue;
        if (isPendingIcmpError(errno))
            return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            readError = errno;
        return false;
    }
    event.type = Event::Foreign;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            event.kernelStampNs = qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
        }
    }
    if (message.msg_flags & MSG_TRUNC)
        return true;
    const bool raw = m_kind == Kind::Raw;
    const auto packet = IcmpPacket::parse(QByteArrayView(buffer, received), raw, raw);
    if (!packet || packet->type != IcmpPacket::EchoReplyType || packet->identifier != m_identifier)
        return true;
    event.type = Event::EchoReply;
    event.address = from.sin_addr.s_addr;
    event.sequence = packet->sequence;
    event.payload = packet->payload;
    return true;
}

} // namespace probe
