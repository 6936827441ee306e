#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A mail server on 127.0.0.1 that misbehaves on purpose. It speaks just enough SMTP for one
// message per connection and fails in the way its behaviour names.
class ScriptedSmtpPeer : public QObject
{
    Q_OBJECT
public:
    enum class Behaviour {
        Normal,            // accepts everything
        HangAfterGreeting, // says 220, then never another word
        DropInData,        // closes the connection once message bytes arrive after 354
        RejectRecipients,  // 550 for every recipient whose address contains "reject"
        DropAfterGreeting, // says 220 and closes at once
    };

    explicit ScriptedSmtpPeer(Behaviour behaviour, QObject *parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    int connections() const { return m_connections; }
    // Recipients of the messages accepted whole (after the final ".").
    const QList<QByteArray> &delivered() const { return m_delivered; }

private:
    struct Session
    {
        QByteArray buffer;
        QList<QByteArray> recipients;
        bool inData = false;
    };

    void onNewConnection();
    void handleLine(QTcpSocket *socket, Session &session, const QByteArray &line);

    Behaviour m_behaviour;
    QTcpServer m_server;
    int m_connections = 0;
    QList<QByteArray> m_delivered;
};
