#pragma once

#include "config/senderfilter.h"
#include "listenaddress.h"
#include "refusallog.h"
#include "snapshotslot.h"

#include <QAbstractHttpServer>
#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>

namespace metrics {

// The HTTP side of the metrics server; lives on the server thread. Requests are answered by
// their path and method alone: GET /metrics gives the exposition of the latest snapshot (rendered
// on demand and kept until the next publish), other methods there 405, other paths 404, and a
// sender that is neither this machine nor allowed gets 403 whatever it asks.
class MetricsEndpoint final : public QAbstractHttpServer
{
    Q_OBJECT
public:
    struct ListenResult
    {
        bool listening = false;
        QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
        QString errorText;
        quint16 port = 0;
    };

    MetricsEndpoint(std::shared_ptr<const SnapshotSlot> slot, const QString &allowFrom);

    // Binds our own QTcpServer first: QAbstractHttpServer::listen() reports a failure only to
    // the log, and we need the reason.
    ListenResult listen(const ListenAddress &where);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void refuse(const QHostAddress &sender);
    void flushRefusals();
    void armFlushTimer();
    void writeLine(const QString &line);
    const QByteArray &exposition();

    std::shared_ptr<const SnapshotSlot> m_slot;
    config::SenderFilter m_senders;
    RefusalLog m_refusals;
    QElapsedTimer m_clock;
    QTimer *m_flushTimer = nullptr; // a child, so that it moves to the server thread with us
    QByteArray m_rendered;
    std::optional<quint64> m_renderedGeneration;
};

} // namespace metrics
