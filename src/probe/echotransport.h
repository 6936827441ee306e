#pragma once

#include <QObject>

namespace probe {

// Asynchronous ICMP echo service used by the sweep. The sweep opens it once (SocketsInitialize),
// submits one request per device (a further one, from a completed() slot, for a device whose echo
// failed when failures are confirmed), and closes it (SocketsCleanup). Every submitted request ends
// with exactly one completed() signal, emitted from the event loop (never from inside send()).
class EchoTransport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~EchoTransport() override = default;

    // Opens the socket. False when no ICMP socket can be had; reason() then says why.
    virtual bool open() = 0;
    // Closes the socket; requests still outstanding are dropped without a completed() signal.
    virtual void close() = 0;
    // Queues one echo ("hello", 1000 ms time-out) to an IPv4 address in network byte order.
    virtual void send(quint64 requestId, quint32 addressNetworkOrder) = 0;
    virtual QString reason() const { return {}; }

signals:
    // status 0: echo reply, roundTripMs valid. Non-zero: time-out or ICMP error code.
    void completed(quint64 requestId, qint32 status, quint32 roundTripMs);
    // The socket failed in a way that ends the sweep (not a single device's failure).
    void failed(int number, const QString &description);
};

} // namespace probe
