/*
 * Sends one ICMP echo to an IPv4 address and blocks the calling thread until an answer, an error
 * or the time-out settles it. The two-argument overload leaves the socket kind to the automatic
 * choice. A first loop gets the echo out, a second polls the socket, reading queued errors before
 * data. Once the socket is open, the status returned is also the one written into the reply
 * record.
 */
#include "probe/ping.h"

#include "probe/icmpstatus.h"
#include "probe/inetaddr.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <time.h>

namespace probe {

namespace {

constexpr qint64 NsPerMs = 1000000;

void writeOutcome(EchoReply &reply, quint32 address, qint32 status, quint32 roundTripMs)
{
    reply.Address = address;
    reply.Status = quint32(status);
    reply.RoundTripTime = roundTripMs;
}

} // namespace

qint32 Ping(const QString &address, EchoReply &reply)
{
    return Ping(address, reply, IcmpSocket::Kind::Automatic);
}

// Returns -1 with the reply left untouched when the address does not parse or no socket opens, so
// the record may be read only after another result.
qint32 Ping(const QString &address, EchoReply &reply, IcmpSocket::Kind kind)
{
    const std::optional<quint32> target = inetAddr(address);
    if (!target)
        return -1;
    IcmpSocket socket;
    if (!socket.open(kind))
        return -1;

    const qint64 timeoutNs = qint64(IcmpSocket::EchoTimeoutMs) * NsPerMs;
    const quint16 sequence = 1;
    const qint64 startMonotonic = IcmpSocket::monotonicNs();
    qint64 sentRealtime = 0;
    qint64 sentMonotonic = 0;
    for (;;) {
        QList<IcmpSocket::Event> pendingErrors; // a fresh socket has none of our requests pending
        // Both clocks are read again for each attempt, so time spent waiting on a full queue
        // counts neither in the round trip nor against the wait for the answer.
        sentRealtime = IcmpSocket::realtimeNs();
        sentMonotonic = IcmpSocket::monotonicNs();
        const int error = socket.sendEcho(*target, sequence, IcmpSocket::echoPayload(), pendingErrors);
        if (error == 0)
            break;
        if ((error != EAGAIN && error != ENOBUFS) || sentMonotonic - startMonotonic >= timeoutNs) {
            const qint32 status =
                error == EAGAIN || error == ENOBUFS ? IpReqTimedOut : sendErrorStatus(error);
            writeOutcome(reply, 0, status, 0);
            return status;
        }
        const timespec pause{0, NsPerMs}; // back-pressure: try again shortly
        nanosleep(&pause, nullptr);
    }

    // Kernel stamps are compared with the realtime clock, which can be stepped; a negative or
    // over-long difference falls back to the monotonic clock. Fractions are cut: 1.9 ms gives 1.
    const auto elapsedMs = [&](qint64 kernelStampNs) {
        qint64 elapsed = kernelStampNs >= 0 ? kernelStampNs - sentRealtime : -1;
        if (elapsed < 0 || elapsed > timeoutNs)
            elapsed = IcmpSocket::monotonicNs() - sentMonotonic;
        return quint32(std::max<qint64>(0, elapsed) / NsPerMs);
    };

    for (;;) {
        const qint64 leftNs = sentMonotonic + timeoutNs - IcmpSocket::monotonicNs();
        if (leftNs <= 0)
            break;
        pollfd descriptor{socket.descriptor(), POLLIN, 0};
        // Rounded up: with 0.4 ms left, poll waits 1 ms instead of spinning on a zero time-out.
        const int ready = poll(&descriptor, 1, int((leftNs + NsPerMs - 1) / NsPerMs));
        if (ready < 0 && errno != EINTR)
            break;
        IcmpSocket::Event event;
        int readError = 0;
        while (socket.readErrorQueue(event, readError)) {
            if (event.type == IcmpSocket::Event::Error && event.sequence == sequence &&
                event.address == *target) {
                const qint32 status = event.localError != 0 ? sendErrorStatus(event.localError)
                                                            : icmpErrorStatus(event.icmpType, event.icmpCode);
                writeOutcome(reply, event.offender, status, elapsedMs(event.kernelStampNs));
                return status;
            }
        }
        while (readError == 0 && socket.readData(event, readError)) {
            if (event.type != IcmpSocket::Event::EchoReply || event.sequence != sequence ||
                event.address != *target)
                continue;
            // Judged by arrival stamp, so a late reply is dropped even if it is read here.
            if (event.kernelStampNs >= 0 && event.kernelStampNs - sentRealtime > timeoutNs)
                continue;
            writeOutcome(reply, event.address, IpSuccess, elapsedMs(event.kernelStampNs));
            const qsizetype size = std::min<qsizetype>(event.payload.size(), EchoReplyDataRoom);
            reply.DataSize = quint16(size);
            reply.DataOffset = quint32(offsetof(EchoReply, Data));
            // Data and Text are one area in the record's layout; copy through the record's bytes.
            memcpy(reinterpret_cast<char *>(&reply) + offsetof(EchoReply, Data), event.payload.constData(),
                   size_t(size));
            return IpSuccess;
        }
        if (readError != 0) {
            writeOutcome(reply, 0, IpGeneralFailure, 0);
            return IpGeneralFailure;
        }
    }
    // Reached at the deadline, or when poll fails with anything but EINTR.
    writeOutcome(reply, 0, IpReqTimedOut, 0);
    return IpReqTimedOut;
}

} // namespace probe
