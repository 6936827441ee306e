#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace probe {

// One non-blocking IPv4 ICMP socket with the Linux details of echo probing: ping socket or raw
// socket, identifier, unreachables from the error queue, kernel receive time stamps. It never
// blocks and holds no request state; IcmpEchoEngine builds on it.
class IcmpSocket
{
public:
    enum class Kind {
        Automatic, // ping socket where net.ipv4.ping_group_range allows it, else raw
        Datagram,  // ping socket only: SOCK_DGRAM, IPPROTO_ICMP
        Raw,       // raw socket only (needs CAP_NET_RAW)
    };

    // What one read from the socket brought.
    struct Event
    {
        enum Type {
            Nothing,   // queue empty
            EchoReply, // an echo reply carrying our identifier
            Error,     // an ICMP error about one of our requests
            Foreign,   // something that is not ours (other identifier, other type, malformed)
        };
        Type type = Nothing;
        quint32 address = 0;  // EchoReply: replying address; Error: the request's destination (network order)
        quint32 offender = 0; // Error: host that reported it (network order)
        quint16 sequence = 0;
        quint8 icmpType = 0; // Error: ICMP type and code of the error
        quint8 icmpCode = 0;
        qint64 kernelStampNs = -1; // CLOCK_REALTIME receive stamp, -1 when the kernel gave none
        int localError = 0;        // Error: errno of an error the local stack raised (no ICMP message)
        QByteArray payload;        // EchoReply: echoed data
    };

    // What every echo carries and how long it waits, as the classic echo service is called.
    static QByteArray echoPayload() { return QByteArrayLiteral("hello"); }
    static constexpr int EchoTimeoutMs = 1000;

    IcmpSocket() = default;
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket &) = delete;
    IcmpSocket &operator=(const IcmpSocket &) = delete;

    bool open(Kind kind);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    Kind kind() const { return m_kind; }
    quint16 identifier() const { return m_identifier; }
    // Why open() failed, in words the installer can act on.
    QString reason() const { return m_reason; }

    // Sends one echo request. Returns 0 when it left, otherwise the errno. EAGAIN and ENOBUFS mean
    // "try again shortly". A failure caused by an earlier ICMP error still pending on the socket
    // (the kernel fails the next send with it and sends nothing) is handled here: the error queue is
    // read and the send repeated; ICMP errors read from the queue are appended to drainedErrors.
    int sendEcho(quint32 addressNetworkOrder, quint16 sequence, const QByteArray &payload,
                 QList<Event> &drainedErrors);

    // Sets the time to live of the echoes sent from now on: 1 to 255, or 0 for the system's
    // default. False (with errno) when the socket refuses it.
    bool setTimeToLive(int hops);

    // Reads one message from the error queue. False when it is empty (or failed: readError != 0).
    bool readErrorQueue(Event &event, int &readError);
    // Reads one message from the receive queue. False when it is empty (or failed: readError != 0).
    bool readData(Event &event, int &readError);

    static qint64 realtimeNs();
    static qint64 monotonicNs();

private:
    bool openDatagram(int &error);
    bool openRaw(int &error);
    void configure();
    int sendOnce(quint32 addressNetworkOrder, quint16 sequence, const QByteArray &payload);

    int m_fd = -1;
    Kind m_kind = Kind::Automatic;
    quint16 m_identifier = 0;
    QString m_reason;
};

} // namespace probe
