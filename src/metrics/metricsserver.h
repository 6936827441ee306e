#pragma once

#include "config/errornumbers.h"
#include "metricssnapshot.h"

#include <QObject>
#include <QString>
#include <memory>

class QThread;

namespace metrics {

class MetricsEndpoint;
class SnapshotSlot;

// The Prometheus metrics endpoint (GET /metrics). The HTTP server runs on a thread of its own, so
// a scrape never stalls the GUI thread; the GUI thread hands over immutable snapshots with
// publish() and the server renders the latest one when it is asked. Create, start, publish and
// stop on one thread (the GUI thread).
class MetricsServer : public QObject
{
    Q_OBJECT
public:
    // Error numbers of errorRaised(), after the socket errors they stand for.
    static constexpr int ListenSpecErrorNumber = config::errors::SocketInvalidArgument;
    static constexpr int NotPermittedErrorNumber = config::errors::SocketAccessDenied;
    static constexpr int PortInUseErrorNumber = config::errors::SocketAddressInUse;
    static constexpr int AddressNotLocalErrorNumber = config::errors::SocketAddressNotAvailable;

    explicit MetricsServer(QObject *parent = nullptr);
    ~MetricsServer() override;

    // listen: "host:port" (IPv4 address, "[IPv6]:port", "localhost:port"; see ListenAddress);
    // empty switches the endpoint off and returns true. allowFrom: hosts besides this machine
    // that may scrape, read like RemoteControlHosts. Stops a running endpoint first. A listen
    // text that does not parse, a port in use or not permitted: one errorRaised() and false.
    bool start(const QString &listen, const QString &allowFrom);
    void stop();
    bool isListening() const { return m_thread != nullptr; }
    // The port actually bound (the chosen one with port 0); 0 while not listening.
    quint16 port() const { return m_port; }

    // Thread safe and cheap: swaps a pointer. Scrapes see the new snapshot from then on.
    void publish(std::shared_ptr<const MetricsSnapshot> snapshot);

signals:
    void errorRaised(int number, const QString &description);

private:
    std::shared_ptr<SnapshotSlot> m_slot;
    QThread *m_thread = nullptr;
    MetricsEndpoint *m_endpoint = nullptr;
    quint16 m_port = 0;
};

} // namespace metrics
