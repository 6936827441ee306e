#include "agent/controlserver.h"

#include "agent/peercredentials.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace agent {

namespace {
// A client that does not finish its line in this time is let go.
constexpr int RequestTimeoutMs = 5000;
} // namespace

ControlServer::ControlServer(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{}

ControlServer::~ControlServer()
{
    close();
}

bool ControlServer::listen(const Place &place, QString *error)
{
    close();
    m_groupAccess = place.groupAccess;
    m_server = new QLocalServer(this);
    setAccess(m_server, place.groupAccess);
    // Only the copy of the agent that monitors gets here (it holds the remote control port), so
    // a socket file left behind is a dead agent's.
    QLocalServer::removeServer(place.path);
    if (!m_server->listen(place.path)) {
        *error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
    return true;
}

void ControlServer::close()
{
    if (!m_server)
        return;
    const QString path = m_server->fullServerName();
    m_server->close();
    delete m_server;
    m_server = nullptr;
    QLocalServer::removeServer(path);
}

void ControlServer::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(RequestTimeoutMs, socket, [socket] { socket->abort(); });
    const std::optional<PeerIdentity> peer = peerIdentity(socket->socketDescriptor());
    const bool allowed = peer && peerAllowed(*peer, m_groupAccess ? QLatin1String(Group) : QString());
    const QString who = peer ? peer->user : QString();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, who, allowed] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > ControlRequest::MaxLineLength) {
                socket->write("error\trequest too long\n");
                socket->disconnectFromServer();
            }
            return;
        }
        const QByteArray raw = socket->readLine(ControlRequest::MaxLineLength + 2);
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        // A refused peer gets its answer once it has said its line, so that the answer is not lost
        // to a write into a closed connection; the line itself is never looked at.
        if (!allowed) {
            socket->write("error\tnot permitted\n");
            socket->disconnectFromServer();
            return;
        }
        QString line = QString::fromUtf8(raw);
        if (line.endsWith(u'\n'))
            line.chop(1);
        const ControlRequest::Parsed parsed = ControlRequest::parse(line);
        QString reply;
        if (!parsed.request) {
            reply = QStringLiteral("error\t") + parsed.error + u'\n';
        } else {
            const AlertCommandResult result = m_handler(*parsed.request, who);
            for (const QString &text : result.lines)
                reply += text + u'\n';
            reply += result.ok ? QStringLiteral("ok\n") : QStringLiteral("error\t") + result.error + u'\n';
        }
        socket->write(reply.toUtf8());
        socket->disconnectFromServer();
    });
}

} // namespace agent
