#pragma once

#include "probe/echotransport.h"
#include "probe/icmpsocket.h"
#include "probe/routeclassifier.h"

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
    // Echoes outstanding at once to targets on a directly attached subnet, at most (the
    // administrator's MaxEchoesInFlight). Every such echo to an address that does not answer holds a
    // neighbour (ARP) entry until resolution fails, about 3 s, and its packet in the socket's send
    // buffer meanwhile; the host's neighbour table holds gc_thresh3 entries (1024 by default) for
    // every program, and overflowing it breaks networking for the whole host. So the bound also
    // follows the table: unresolved entries, which outlive the echo's time-out, may fill at most
    // three quarters of it (192 with the kernel's defaults,
    // see boundFor()), leaving the rest to the host.
    // Targets behind a gateway share its one entry and the host's own addresses need none: they are
    // bounded only by the sequence numbers of the socket and by how fast replies can be read.
    static constexpr int DefaultMaxInFlight = 256;
    // Echoes outstanding at once, whatever the route: each needs a sequence number of its own.
    static constexpr int MaxSequencesInFlight = 65535;
    // Requests sent per turn of the event loop before the socket is drained again: keeps the receive
    // buffer from overflowing with replies (lost replies would read as silent devices) and every
    // turn short.
    static constexpr int SendBatch = 64;
    // Route decisions older than this are asked again when the engine opens: routes change rarely,
    // but a sweep should not go on using one that went away.
    static constexpr int RouteMemoryMs = 10 * 60 * 1000;

    struct Options
    {
        IcmpSocket::Kind kind = IcmpSocket::Kind::Automatic;
        // Echoes in flight to on-link targets at most; clamped to 1..65535.
        int maxInFlight = DefaultMaxInFlight;
        int timeoutMs = IcmpSocket::EchoTimeoutMs;
        // Where the neighbour table's limits are read (the kernel's sysctl tree unless a test says
        // otherwise).
        QString neighbourSysctlDirectory = KernelRoutes::defaultSysctlDirectory();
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
    // The administrator's cap for on-link targets (Options::maxInFlight).
    int maxInFlight() const { return m_maxInFlight; }
    // The bound in force for on-link targets: the cap, or less where the neighbour table of an
    // interface in use asks for it.
    int onLinkBound() const { return m_onLinkBound; }
    int inFlight() const { return m_inFlight; }
    int onLinkInFlight() const { return m_onLinkInFlight; }
    int queued() const { return int(m_queue.size() + m_onLinkQueue.size() + m_otherQueue.size()); }
    // How the engine routes echoes to this address (asking the kernel if it has not yet).
    RouteDecision route(quint32 addressNetworkOrder) { return m_routes.decision(addressNetworkOrder); }
    // Forgets the route decisions, say after the device table was reloaded; the kernel is asked
    // again for each address. (They are forgotten anyway when the engine opens more than
    // RouteMemoryMs after the first of them was made.)
    void clearRoutes();

private:
    struct Request
    {
        quint64 requestId = 0;
        quint32 address = 0;
        quint64 order = 0; // arrival: the earlier of two sendable requests goes first
    };
    struct Slot
    {
        bool busy = false;
        bool onLink = false;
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
    // Sorts waiting requests by route; those without one complete.
    void classifyWaiting(QList<Completion> &done);
    void followNeighbourTable(int interfaceIndex);
    std::deque<Request> *nextQueue();
    bool canSend() const;
    // True when the socket was read empty (not cut short by MaxReadsPerTurn).
    bool drain(QList<Completion> &done);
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
    int m_onLinkBound = DefaultMaxInFlight;
    qint64 m_timeoutNs = 0;
    RouteClassifier m_routes;
    IcmpSocket m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_sendTimer;
    QTimer m_deadlineTimer;
    std::deque<Request> m_queue;       // not yet sorted by route
    std::deque<Request> m_onLinkQueue; // waiting for the on-link bound
    std::deque<Request> m_otherQueue;  // routed and local targets
    std::deque<Deadline> m_deadlines;  // sorted: every echo has the same time-out
    // Indexed by sequence number: requests in flight have distinct sequence numbers.
    std::vector<Slot> m_slots;
    qint64 m_armedDeadlineNs = 0;
    int m_inFlight = 0;
    int m_onLinkInFlight = 0;
    quint64 m_nextOrder = 0;
    quint16 m_nextSequence = 0;
    quint64 m_nextToken = 1;
    quint64 m_epoch = 0; // changes on close(): completions prepared before it are dropped
    QString m_reason;
};

} // namespace probe
