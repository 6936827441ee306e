#pragma once

#include "probe/echoengine.h"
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
class IcmpEchoEngine : public EchoEngine
{
    Q_OBJECT
public:
    // Echoes to targets on a directly attached subnet are held to DefaultMaxInFlight or the
    // administrator's MaxEchoesInFlight (see EchoScheduler for why, and how the bound follows the
    // neighbour table). Targets behind a gateway and the host's own addresses are bounded only by
    // the sequence numbers of the socket and by how fast replies can be read:
    // echoes outstanding at once, whatever the route: each needs a sequence number of its own.
    static constexpr int MaxSequencesInFlight = 65535;
    // Requests sent per turn of the event loop before the socket is drained again: keeps the receive
    // buffer from overflowing with replies (lost replies would read as silent devices) and every
    // turn short.
    static constexpr int SendBatch = 64;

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
    // Requests (send()) that find the engine closed (never opened, closed, or after failed())
    // complete with IpGeneralFailure, unless open() comes before their turn.

    bool isOpen() const { return m_socket.isOpen(); }
    IcmpSocket::Kind socketKind() const { return m_socket.kind(); }
    quint16 identifier() const { return m_socket.identifier(); }
    int socketDescriptor() const { return m_socket.descriptor(); }

private:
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

    void sendBatch() override;
    void readSocket();
    // True when the socket was read empty (not cut short by MaxReadsPerTurn).
    bool drain(QList<Completion> &done);
    void handleEvent(const IcmpSocket::Event &event, QList<Completion> &done);
    void expireDeadlines();
    void armDeadlineTimer();
    void finish(quint16 sequence, qint32 status, quint32 roundTripMs, QList<Completion> &done);
    void fail(int error, const QString &what);
    quint32 elapsedMs(const Slot &slot, qint64 kernelStampNs) const;

    Options m_options;
    qint64 m_timeoutNs = 0;
    IcmpSocket m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_deadlineTimer;
    std::deque<Deadline> m_deadlines; // sorted: every echo has the same time-out
    // Indexed by sequence number: requests in flight have distinct sequence numbers.
    std::vector<Slot> m_slots;
    qint64 m_armedDeadlineNs = 0;
    quint16 m_nextSequence = 0;
    quint64 m_nextToken = 1;
};

} // namespace probe
