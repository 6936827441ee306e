#include "probe/threadedechotransport.h"

#include <QMetaObject>

#include <algorithm>

namespace probe {

ThreadedEchoTransport::ThreadedEchoTransport(std::unique_ptr<EchoTransport> inner, QObject *parent)
    : EchoTransport(parent), m_inner(inner.release())
{
    m_thread.setObjectName(QStringLiteral("echo"));
    m_inner->moveToThread(&m_thread);
    // Direct: completions are gathered on the inner thread and cross over in batches.
    connect(m_inner, &EchoTransport::completed, m_inner,
            [this](quint64 requestId, qint32 status, quint32 roundTripMs) {
                onInnerCompleted(requestId, status, roundTripMs);
            });
    connect(m_inner, &EchoTransport::failed, this, &ThreadedEchoTransport::onInnerFailed);
    connect(&m_thread, &QThread::finished, m_inner, &QObject::deleteLater);
    m_thread.start();
}

ThreadedEchoTransport::~ThreadedEchoTransport()
{
    close();
    m_thread.quit();
    m_thread.wait();
}

bool ThreadedEchoTransport::open()
{
    bool opened = false;
    QString reason;
    QMetaObject::invokeMethod(
        m_inner,
        [&] {
            opened = m_inner->open();
            reason = m_inner->reason();
        },
        Qt::BlockingQueuedConnection);
    m_reason = reason;
    return opened;
}

void ThreadedEchoTransport::close()
{
    ++m_epoch;
    m_outgoing.clear();
    {
        const std::lock_guard lock(m_mutex);
        m_requests.clear();
    }
    // Once the inner transport is closed it reports nothing more of the requests before, so what
    // it reported until then is all that has to be dropped.
    QMetaObject::invokeMethod(
        m_inner,
        [this] {
            m_inner->close();
            const std::lock_guard lock(m_mutex);
            m_requests.clear();
            m_completions.clear();
        },
        Qt::BlockingQueuedConnection);
}

QString ThreadedEchoTransport::reason() const
{
    return m_reason;
}

void ThreadedEchoTransport::send(quint64 requestId, quint32 addressNetworkOrder)
{
    // Gathered here and handed over once per turn: a sweep sends thousands in a row, and taking
    // the lock for each would make the two threads fight over it.
    m_outgoing.push_back({requestId, addressNetworkOrder});
    if (m_outgoing.size() == 1)
        QMetaObject::invokeMethod(this, &ThreadedEchoTransport::handOver, Qt::QueuedConnection);
}

void ThreadedEchoTransport::handOver()
{
    if (m_outgoing.empty())
        return;
    const std::lock_guard lock(m_mutex);
    m_requests.insert(m_requests.end(), m_outgoing.begin(), m_outgoing.end());
    m_outgoing.clear();
    if (m_sendPosted)
        return;
    m_sendPosted = true;
    QMetaObject::invokeMethod(
        m_inner, [this] { sendWaiting(); }, Qt::QueuedConnection);
}

void ThreadedEchoTransport::sendWaiting()
{
    std::vector<Request> requests;
    {
        const std::lock_guard lock(m_mutex);
        requests.swap(m_requests);
        m_sendPosted = false;
    }
    for (const Request &request : requests)
        m_inner->send(request.requestId, request.address);
}

void ThreadedEchoTransport::onInnerCompleted(quint64 requestId, qint32 status, quint32 roundTripMs)
{
    const std::lock_guard lock(m_mutex);
    m_completions.push_back({requestId, status, roundTripMs});
    if (m_batchOpen)
        return;
    // The inner transport reports what one read of its socket brought in a row; they cross over
    // together once it is done, instead of waking the other thread for the first of them.
    m_batchOpen = true;
    QMetaObject::invokeMethod(
        m_inner, [this] { closeBatch(); }, Qt::QueuedConnection);
}

void ThreadedEchoTransport::closeBatch()
{
    const std::lock_guard lock(m_mutex);
    m_batchOpen = false;
    if (m_deliveryPosted || m_completions.empty())
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(this, &ThreadedEchoTransport::deliverCompletions, Qt::QueuedConnection);
}

void ThreadedEchoTransport::deliverCompletions()
{
    std::vector<Completion> batch;
    {
        const std::lock_guard lock(m_mutex);
        const auto end =
            m_completions.begin() + qsizetype(std::min(m_completions.size(), MaxDeliveredPerTurn));
        batch.assign(m_completions.begin(), end);
        m_completions.erase(m_completions.begin(), end);
        if (m_completions.empty())
            m_deliveryPosted = false;
        else
            QMetaObject::invokeMethod(this, &ThreadedEchoTransport::deliverCompletions, Qt::QueuedConnection);
    }
    const quint64 epoch = m_epoch;
    for (const Completion &completion : batch) {
        emit completed(completion.requestId, completion.status, completion.roundTripMs);
        // A slot closed the transport: the rest belongs to requests it dropped.
        if (m_epoch != epoch)
            return;
    }
}

void ThreadedEchoTransport::onInnerFailed(int number, const QString &description)
{
    m_reason = description;
    emit failed(number, description);
}

} // namespace probe
