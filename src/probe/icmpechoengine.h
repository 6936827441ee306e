#pragma once

#include "probe/echotransport.h"
#include "probe/icmpsocket.h"

#include <QList>
#include <QTimer>

#include <deque>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace probe {

// The echo service of a sweep: one non-blocking ICMP socket, many echoes in flight, driven by the
// event loop (socket notifier and timers), never blocking it. Each send() ends in exactly one
// completed(): status 0 with the round-trip time for a reply from the target, an IpStatus code for an
// ICMP error (reported as soon as it arrives) or IpReqTimedOut after 1000 ms without an answer.
// Replies count only from the target itself, with our identifier and the request's sequence number.
// A slot connected to completed() may send() and close(), but must not delete the engine (use
// deleteLater()).
class IcmpEchoEngine : public EchoTransport
{
    Q_OBJECT
public:
    // Echoes outstanding at once. Every echo to an address on a directly attached subnet that does
    // not answer holds a neighbour (ARP) entry for about 3 s and its packet in the socket's send
    // buffer until resolution fails; the host's neighbour table holds 1024 entries by default
    // (gc_thresh3) and the default send buffer about 256 such packets. 256 stays below both, so a
    // large installation on one subnet neither overflows the table (which breaks networking for the
    // whole host) nor fills the buffer, while a sweep of thousands of mostly answering devices still
    // takes seconds rather than the one-at-a-time second per silent device.
    static constexpr int DefaultMaxInFlight = 256;
    // Requests sent per turn of the event loop before the socket is drained again: keeps the receive
    // buffer from overflowing with replies (lost replies would read as silent devices) and every
    // turn short.
    static constexpr int SendBatch = 64;

    struct Options
    {
        IcmpSocket::Kind kind = IcmpSocket::Kind::Automatic;
        int maxInFlight = DefaultMaxInFlight; // clamped to 1..65535: sequence numbers must stay unique
        int timeoutMs = IcmpSocket::EchoTimeoutMs;
    };

    explicit IcmpEchoEngine(QObject *parent = nullptr);
    explicit IcmpEchoEngine(const Options &options, QObject *parent = nullptr);
    ~IcmpEchoEngine() override;

    // SocketsInitialize: opens the socket (see IcmpSocket::Kind); false with reason() when it cannot.
    bool open() override;
    // SocketsCleanup: closes the socket and drops outstanding requests without completed().
    void close() override;
    // Requests that find the engine closed (never opened, closed, or after failed()) complete with
    // IpGeneralFailure, unless open() comes before their turn.
    void send(quint64 requestId, quint32 addressNetworkOrder) override;
    QString reason() const override;

    bool isOpen() const { return m_socket.isOpen(); }
    IcmpSocket::Kind socketKind() const { return m_socket.kind(); }
    quint16 identifier() const { return m_socket.identifier(); }
    int socketDescriptor() const { return m_socket.descriptor(); }
    int maxInFlight() const { return m_maxInFlight; }
    int inFlight() const { return m_inFlight; }
    int queued() const { return int(m_queue.size()); }

private:
    struct Request
    {
        quint64 requestId = 0;
        quint32 address = 0;
    };
    struct Slot
    {
        bool busy = false;
        quint16 sequence = 0;
        quint64 requestId = 0;
        quint32 address = 0;
        quint64 token = 0; // tells a deadline entry whether it still belongs to this request
        qint64 sentRealtimeNs = 0;
        qint64 sentMonotonicNs = 0;
    };
    struct Deadline
    {
        qint64 monotonicNs = 0;
        quint16 sequence = 0;
        quint64 token = 0;
    };
    struct Completion
    {
        quint64 requestId = 0;
        qint32 status = 0;
        quint32 roundTripMs = 0;
    };

    void scheduleSend(int delayMs);
    void sendBatch();
    void readSocket();
    void drain(QList<Completion> &done);
    void handleEvent(const IcmpSocket::Event &event, QList<Completion> &done);
    void expireDeadlines();
    void armDeadlineTimer();
    void finish(quint16 sequence, qint32 status, quint32 roundTripMs, QList<Completion> &done);
    // Emits the completions; false when a slot closed the engine meanwhile.
    bool emitAll(const QList<Completion> &done);
    void fail(int error, const QString &what);
    quint32 elapsedMs(const Slot &slot, qint64 kernelStampNs) const;

    Options m_options;
    int m_maxInFlight = DefaultMaxInFlight;
    qint64 m_timeoutNs = 0;
    IcmpSocket m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_sendTimer;
    QTimer m_deadlineTimer;
    std::deque<Request> m_queue;
    std::deque<Deadline> m_deadlines; // sorted: every echo has the same time-out
    // Indexed by sequence number modulo its size, a power of two above maxInFlight: requests in
    // flight have distinct slots and so distinct sequence numbers.
    std::vector<Slot> m_slots;
    qint64 m_armedDeadlineNs = 0;
    int m_inFlight = 0;
    quint16 m_nextSequence = 0;
    quint64 m_nextToken = 1;
    quint64 m_epoch = 0; // changes on close(): completions prepared before it are dropped
    QString m_reason;
};

} // namespace probe
