/*
 * Answers scrapes over HTTP and limits the log lines about refused senders. handleRequest() checks
 * sender, path and method in that order, and exposition() renders the current snapshot anew only
 * when its generation has changed. Refusals go through m_refusals, which decides what is written
 * now and what is counted; the flush timer later asks it for the summary.
 */
#include "metricsendpoint.h"

#include "rendermetrics.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <cstdio>

namespace metrics {

namespace {
using Status = QHttpServerResponder::StatusCode;
} // namespace

MetricsEndpoint::MetricsEndpoint(std::shared_ptr<const SnapshotSlot> slot, const QString &allowFrom)
    : m_slot(std::move(slot)), m_flushTimer(new QTimer(this))
{
    m_senders.setAllowedHosts(allowFrom);
    m_clock.start();
    m_flushTimer->setSingleShot(true);
    // A coarse timer may be off by 5 percent, which is 3 seconds in a minute.
    m_flushTimer->setTimerType(Qt::PreciseTimer);
    connect(m_flushTimer, &QTimer::timeout, this, &MetricsEndpoint::flushRefusals);
}

MetricsEndpoint::ListenResult MetricsEndpoint::listen(const ListenAddress &where)
{
    // Created as a child of this object, so listen() has to run on the endpoint's thread.
    auto *tcp = new QTcpServer(this);
    if (!tcp->listen(where.address, where.port)) {
        // The reason is copied out before the server that holds it is deleted.
        ListenResult failed{false, tcp->serverError(), tcp->errorString(), 0};
        delete tcp;
        return failed;
    }
    bind(tcp);
    return ListenResult{true, QAbstractSocket::UnknownSocketError, QString(), tcp->serverPort()};
}

bool MetricsEndpoint::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Refusals and errors carry no body: a HEAD request must get none, and a body the client does
    // not read would spoil the next response on a kept-alive connection.
    QHttpServerResponder responder = makeResponder(request, socket);
    if (!m_senders.isAllowed(request.remoteAddress())) {
        refuse(request.remoteAddress());
        responder.write(Status::Forbidden);
        return true;
    }
    // The path leaves out the query, so /metrics?x=1 is answered too.
    if (request.url().path() != QLatin1String("/metrics")) {
        responder.write(Status::NotFound);
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write({{"Allow", "GET"}}, Status::MethodNotAllowed);
        return true;
    }
    responder.write(exposition(), ExpositionContentType, Status::Ok);
    return true;
}

void MetricsEndpoint::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // handleRequest() takes every request; this stays for completeness of the interface.
    makeResponder(request, socket).write(Status::NotFound);
}

const QByteArray &MetricsEndpoint::exposition()
{
    const SnapshotSlot::Current current = m_slot->current();
    // Empty before the first request, and an empty optional equals no generation, so the first
    // scrape renders.
    if (m_renderedGeneration != current.generation) {
        m_rendered = renderMetrics(current.snapshot ? *current.snapshot : MetricsSnapshot{});
        m_renderedGeneration = current.generation;
    }
    return m_rendered;
}

void MetricsEndpoint::refuse(const QHostAddress &sender)
{
    if (const std::optional<QString> line = m_refusals.refused(sender, m_clock.elapsed()))
        writeLine(*line);
    armFlushTimer();
}

void MetricsEndpoint::flushRefusals()
{
    if (const std::optional<QString> line = m_refusals.flush(m_clock.elapsed()))
        writeLine(*line);
    armFlushTimer();
}

// The delay runs from now to the due time: a line at 0 ms and a refusal held back at 10000 give
// 50000 ms. A running timer is left alone; if a line written meanwhile has moved the due time,
// flush() yields nothing when it fires, and the timer is set again if refusals are held back.
void MetricsEndpoint::armFlushTimer()
{
    // Also re-armed after a timer that fired a little early.
    if (const std::optional<qint64> due = m_refusals.flushDueAt(); due && !m_flushTimer->isActive())
        m_flushTimer->start(int(std::max<qint64>(0, *due - m_clock.elapsed())));
}

void MetricsEndpoint::writeLine(const QString &line)
{
    const QByteArray text =
        QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ' + line.toUtf8() + '\n';
    std::fputs(text.constData(), stderr);
    std::fflush(stderr);
}

} // namespace metrics
