#include "probe/echoengine.h"

#include "probe/icmpstatus.h"

namespace probe {

EchoEngine::EchoEngine(int maxInFlight, int totalBound, int timeoutMs, const QString &sysctlDirectory,
                       QObject *parent)
    : EchoTransport(parent), m_scheduler(maxInFlight, totalBound, timeoutMs, sysctlDirectory),
      m_sendTimer(this)
{
    // A child, so that it moves along when the engine is moved to another thread.
    m_sendTimer.setSingleShot(true);
    connect(&m_sendTimer, &QTimer::timeout, this, [this] { sendBatch(); });
}

void EchoEngine::send(quint64 requestId, quint32 addressNetworkOrder)
{
    // Never completes here: the caller may not be ready for a signal from inside send().
    m_scheduler.push(requestId, addressNetworkOrder);
    if (!m_sendTimer.isActive())
        scheduleSend(0);
}

void EchoEngine::scheduleSend(int delayMs)
{
    m_sendTimer.start(delayMs);
}

void EchoEngine::resumeSending()
{
    if (m_scheduler.canSend() && !m_sendTimer.isActive())
        scheduleSend(0);
}

void EchoEngine::reset()
{
    ++m_epoch;
    m_sendTimer.stop();
    m_scheduler.clear();
}

void EchoEngine::failWaiting(QList<Completion> &done)
{
    for (const EchoScheduler::Request &request : m_scheduler.takeWaiting())
        done.append({request.requestId, IpGeneralFailure, 0});
}

void EchoEngine::classifyWaiting(QList<Completion> &done)
{
    std::vector<EchoScheduler::Unroutable> unroutable;
    m_scheduler.classifyWaiting(unroutable);
    for (const EchoScheduler::Unroutable &request : unroutable)
        done.append({request.requestId, sendErrorStatus(request.error), 0});
}

bool EchoEngine::emitAll(const QList<Completion> &done)
{
    const quint64 epoch = m_epoch;
    for (const Completion &completion : done) {
        emit completed(completion.requestId, completion.status, completion.roundTripMs);
        // A slot may have closed (or reopened) the engine: what is left was dropped with it.
        if (m_epoch != epoch)
            return false;
    }
    return true;
}

} // namespace probe
