/*
 * Runs the metrics endpoint on its own thread and reports why it could not start. start() creates
 * thread and endpoint, binds the port on the new thread and waits for the result; stop() undoes
 * this in reverse order. Snapshots go through m_slot, which the endpoint shares, so publish()
 * needs no running server.
 */
#include "metricsserver.h"

#include "config/threadpriority.h"

#include "listenaddress.h"
#include "metricsendpoint.h"
#include "snapshotslot.h"

#include <QThread>

namespace metrics {

namespace {

constexpr char RunsOn[] = " The agent runs on without the metrics endpoint.";

} // namespace

// One slot serves every endpoint that start() creates, so a restart does not call for a new
// publish().
MetricsServer::MetricsServer(QObject *parent) : QObject(parent), m_slot(std::make_shared<SnapshotSlot>()) {}

MetricsServer::~MetricsServer()
{
    stop();
}

bool MetricsServer::start(const QString &listen, const QString &allowFrom)
{
    stop();
    if (listen.trimmed().isEmpty())
        return true;
    const std::optional<ListenAddress> where = ListenAddress::parse(listen);
    if (!where) {
        emit errorRaised(ListenSpecErrorNumber,
                         tr("The metrics listen address \"%1\" (setting MetricsListen) is not host:port with "
                            "an IPv4 address, [IPv6 address] or localhost and a port from 0 to 65535, "
                            "such as 127.0.0.1:9464.")
                                 .arg(listen) +
                             QLatin1String(RunsOn));
        return false;
    }

    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("metrics"));
    // Has no parent, since Qt does not move an object with a parent to another thread; stop()
    // deletes it.
    auto *endpoint = new MetricsEndpoint(m_slot, allowFrom);
    endpoint->moveToThread(thread);
    thread->start(QThread::LowPriority);

    // Binding takes microseconds; waiting for it here lets start() say whether it worked.
    MetricsEndpoint::ListenResult result;
    // Blocks until the lambda has run, which keeps the references to result and where valid. The
    // thread's event loop must run, and the caller must be on another thread, or this never
    // returns.
    QMetaObject::invokeMethod(
        endpoint,
        [&] {
            // Rendering a large table takes some milliseconds of CPU.
            config::lowerCurrentThreadPriority();
            result = endpoint->listen(*where);
        },
        Qt::BlockingQueuedConnection);

    // Stored on failure too, so that stop() can take down thread and endpoint.
    m_thread = thread;
    m_endpoint = endpoint;
    if (result.listening) {
        m_port = result.port;
        return true;
    }
    // Comes before the signal, so a slot connected to errorRaised already sees isListening() false
    // and port 0.
    stop();

    const QString failed = tr("The metrics endpoint cannot listen on %1 (setting MetricsListen): %2.")
                               .arg(where->toString(), result.errorText);
    switch (result.error) {
    case QAbstractSocket::AddressInUseError:
        emit errorRaised(PortInUseErrorNumber,
                         failed +
                             tr(" Another program, or another copy of the agent, uses the port; choose "
                                "another one.") +
                             QLatin1String(RunsOn));
        break;
    case QAbstractSocket::SocketAccessError:
        emit errorRaised(NotPermittedErrorNumber,
                         failed +
                             tr(" Ports below 1024 need the capability to bind them (setcap "
                                "cap_net_raw,cap_net_bind_service=+ep on telvar-agent); the usual "
                                "metrics port is 9464.") +
                             QLatin1String(RunsOn));
        break;
    case QAbstractSocket::SocketAddressNotAvailableError:
        emit errorRaised(AddressNotLocalErrorNumber,
                         failed + tr(" The address is none of this machine's.") + QLatin1String(RunsOn));
        break;
    default:
        emit errorRaised(ListenSpecErrorNumber, failed + QLatin1String(RunsOn));
        break;
    }
    return false;
}

void MetricsServer::stop()
{
    if (!m_thread)
        return;
    // The endpoint's sockets belong to the server thread and are closed there.
    MetricsEndpoint *endpoint = std::exchange(m_endpoint, nullptr);
    // Must come before quit(): once the event loop has ended, nothing would run the queued call
    // and this thread would wait forever.
    QMetaObject::invokeMethod(
        endpoint, [endpoint] { delete endpoint; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete std::exchange(m_thread, nullptr);
    m_port = 0;
}

void MetricsServer::publish(std::shared_ptr<const MetricsSnapshot> snapshot)
{
    m_slot->publish(std::move(snapshot));
}

} // namespace metrics
