#pragma once

#include "probe/echoscheduler.h"
#include "probe/echotransport.h"

#include <QList>
#include <QTimer>

namespace probe {

// What the echo engines of every platform share: requests wait in an EchoScheduler (route order
// and bounds) and go out in batches from a timer of the event loop, never from inside send();
// completions are gathered and emitted together, and a slot that closes the engine drops the rest.
class EchoEngine : public EchoTransport
{
    Q_OBJECT
public:
    static constexpr int DefaultMaxInFlight = EchoScheduler::DefaultMaxInFlight;
    // Route decisions older than this are asked again when the engine opens: routes change rarely,
    // but a sweep should not go on using one that went away.
    static constexpr int RouteMemoryMs = 10 * 60 * 1000;

    void send(quint64 requestId, quint32 addressNetworkOrder) override;
    QString reason() const override { return m_reason; }

    // The administrator's cap for on-link targets (the options' maxInFlight).
    int maxInFlight() const { return m_scheduler.maxInFlight(); }
    // The bound in force for on-link targets: the cap, or less where the neighbour table of an
    // interface in use asks for it.
    int onLinkBound() const { return m_scheduler.onLinkBound(); }
    int inFlight() const { return m_scheduler.inFlight(); }
    int onLinkInFlight() const { return m_scheduler.onLinkInFlight(); }
    int queued() const { return m_scheduler.queued(); }
    // How the engine routes echoes to this address (asking the kernel if it has not yet).
    RouteDecision route(quint32 addressNetworkOrder) { return m_scheduler.route(addressNetworkOrder); }
    // Forgets the route decisions, say after the device table was reloaded; the kernel is asked
    // again for each address. (They are forgotten anyway when the engine opens more than
    // RouteMemoryMs after the first of them was made.) The bound starts afresh with the next open().
    void clearRoutes() { m_scheduler.clearRoutes(); }

protected:
    struct Completion
    {
        quint64 requestId = 0;
        qint32 status = 0;
        quint32 roundTripMs = 0;
    };

    EchoEngine(int maxInFlight, int totalBound, int timeoutMs, const QString &sysctlDirectory,
               QObject *parent);

    // Sends what the bounds allow; runs from the send timer.
    virtual void sendBatch() = 0;
    void scheduleSend(int delayMs);
    // Schedules a batch if a request could go out and none is scheduled yet.
    void resumeSending();
    // Stops sending and forgets every request, waiting or in flight; completions prepared before
    // are dropped (see epoch()).
    void reset();
    // Requests that find the engine closed complete with IpGeneralFailure.
    void failWaiting(QList<Completion> &done);
    // Sorts waiting requests by route; those without one complete with what a send there would
    // fail with, without the send.
    void classifyWaiting(QList<Completion> &done);
    // Emits the completions; false when a slot closed the engine meanwhile.
    bool emitAll(const QList<Completion> &done);
    // Changes with every reset(): work prepared before it is dropped.
    quint64 epoch() const { return m_epoch; }

    EchoScheduler m_scheduler;
    QString m_reason;

private:
    QTimer m_sendTimer;
    quint64 m_epoch = 0;
};

} // namespace probe
