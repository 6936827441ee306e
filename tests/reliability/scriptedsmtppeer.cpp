/*
 * Plays the server side of an SMTP dialogue over loopback, with one scripted failure chosen at
 * construction. Each new connection is greeted, then either dropped, left unread, or given its own
 * session whose incoming bytes are cut into lines. Those lines go one by one to the command
 * handler, which answers at once and switches between command and message mode. Connection count
 * and accepted recipients accumulate across all connections.
 */
#include "scriptedsmtppeer.h"

#include <QTcpSocket>

#include <memory>

ScriptedSmtpPeer::ScriptedSmtpPeer(Behaviour behaviour, QObject *parent)
    : QObject(parent), m_behaviour(behaviour)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedSmtpPeer::onNewConnection);
}

bool ScriptedSmtpPeer::listen()
{
    // Port 0 lets the system pick a free port, so port() is useful only after this succeeds.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void ScriptedSmtpPeer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_connections;
        // The server owns its sockets, so without this closed ones would pile up until it is
        // destroyed.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write("220 peer.test ESMTP ready\r\n");
        if (m_behaviour == Behaviour::DropAfterGreeting) {
            socket->flush();
            socket->disconnectFromHost();
            continue;
        }
        if (m_behaviour == Behaviour::HangAfterGreeting)
            continue; // reads nothing, answers nothing
        // Kept alive by the lambda below, so it goes when the socket does.
        auto session = std::make_shared<Session>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, session] {
            session->buffer += socket->readAll();
            // One read may bring several lines or half of one; an unfinished tail stays buffered.
            for (;;) {
                const qsizetype end = session->buffer.indexOf("\r\n");
                if (end < 0)
                    break;
                const QByteArray line = session->buffer.left(end);
                session->buffer.remove(0, end + 2);
                // An earlier line may have closed the socket; the rest is then dropped.
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return;
                handleLine(socket, *session, line);
            }
        });
    }
}

void ScriptedSmtpPeer::handleLine(QTcpSocket *socket, Session &session, const QByteArray &line)
{
    if (session.inData) {
        if (m_behaviour == Behaviour::DropInData) {
            socket->abort();
            return;
        }
        if (line == ".") {
            session.inData = false;
            m_delivered += session.recipients;
            session.recipients.clear();
            socket->write("250 2.0.0 accepted\r\n");
        }
        return;
    }
    const QByteArray verb = line.left(4).toUpper();
    if (verb == "EHLO") {
        socket->write("250-peer.test\r\n250 8BITMIME\r\n");
    } else if (verb == "HELO") {
        socket->write("250 peer.test\r\n");
    } else if (verb == "MAIL") {
        socket->write("250 2.1.0 ok\r\n");
    } else if (verb == "RCPT") {
        if (m_behaviour == Behaviour::RejectRecipients && line.contains("reject")) {
            socket->write("550 5.1.1 mailbox unavailable\r\n");
        } else {
            const qsizetype open = line.indexOf('<');
            const qsizetype close = line.indexOf('>', open);
            session.recipients += line.mid(open + 1, close - open - 1);
            socket->write("250 2.1.5 ok\r\n");
        }
    } else if (verb == "DATA") {
        session.inData = true;
        socket->write("354 go ahead\r\n");
    } else if (verb == "RSET" || verb == "NOOP") {
        socket->write("250 ok\r\n");
    } else if (verb == "QUIT") {
        socket->write("221 bye\r\n");
        socket->disconnectFromHost();
    } else {
        socket->write("502 5.5.2 not implemented\r\n");
    }
}
