#include "probe/ttlechochannel.h"

#include "probe/icmpsocket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <linux/icmp.h>

namespace probe {

namespace {

// Reads per call and queue, so that a flood cannot hold the event loop.
constexpr int MaxReadsPerPoll = 1024;

// An ICMP socket of its own (a ping socket where allowed, as the sweep's). The routers' answers
// come from the socket's error queue, with the router's address.
class SocketTtlEchoChannel : public TtlEchoChannel
{
public:
    bool open(const std::vector<quint32> &targets, QObject *context, Ready ready) override
    {
        // The kernel itself refuses a send without a route; nothing to look up beforehand.
        Q_UNUSED(targets);
        close();
        if (!m_socket.open(IcmpSocket::Kind::Automatic))
            return false;
        m_notifier = std::make_unique<QSocketNotifier>(m_socket.descriptor(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, context,
                         [ready = std::move(ready)] { ready(); });
        return true;
    }

    void close() override
    {
        m_notifier.reset();
        m_socket.close();
        m_drained.clear();
        m_currentTtl = 0;
    }

    QString reason() const override { return m_socket.reason(); }

    int send(quint32 address, int hop, quint16 tag, int timeoutMs) override
    {
        // The kernel keeps no time-out for an echo: the tracer's wave is the only wait.
        Q_UNUSED(timeoutMs);
        if (hop != m_currentTtl) {
            // Without a TTL of its own the echo would say nothing about the hop.
            if (!m_socket.setTimeToLive(hop))
                return errno != 0 ? errno : EINVAL;
            m_currentTtl = hop;
        }
        return m_socket.sendEcho(address, tag, IcmpSocket::echoPayload(), m_drained);
    }

    void poll(const Take &take) override
    {
        QList<IcmpSocket::Event> drained;
        drained.swap(m_drained);
        for (const IcmpSocket::Event &event : std::as_const(drained))
            hand(event, take);
        IcmpSocket::Event event;
        int readError = 0;
        for (int reads = 0; reads < MaxReadsPerPoll && m_socket.readErrorQueue(event, readError); ++reads)
            hand(event, take);
        for (int reads = 0; reads < MaxReadsPerPoll && m_socket.readData(event, readError); ++reads)
            hand(event, take);
    }

private:
    static void hand(const IcmpSocket::Event &event, const Take &take)
    {
        HopAnswer answer;
        answer.tag = event.sequence;
        if (event.type == IcmpSocket::Event::EchoReply) {
            answer.kind = HopAnswer::Reply;
            answer.destination = event.address;
            answer.from = event.address;
        } else if (event.type == IcmpSocket::Event::Error && event.icmpType == ICMP_TIME_EXCEEDED) {
            answer.kind = HopAnswer::TimeExceeded;
            answer.destination = event.address;
            answer.from = event.offender;
        } else if (event.type == IcmpSocket::Event::Error && event.icmpType == ICMP_DEST_UNREACH) {
            answer.kind = HopAnswer::Unreachable;
            answer.destination = event.address;
            answer.from = event.offender;
        } else {
            return;
        }
        take(answer);
    }

    IcmpSocket m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // ICMP errors sendEcho() read from the error queue on its way, for the next poll().
    QList<IcmpSocket::Event> m_drained;
    int m_currentTtl = 0;
};

} // namespace

std::unique_ptr<TtlEchoChannel> makeTtlEchoChannel()
{
    return std::make_unique<SocketTtlEchoChannel>();
}

} // namespace probe
