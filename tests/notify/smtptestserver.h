#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real SMTP server (aiosmtpd, run by /usr/bin/python3) on 127.0.0.1 for one test, or a silent
// peer that accepts and never answers. Credentials reach it through its stdin.
class SmtpTestServer
{
public:
    struct Message
    {
        QByteArray content; // as received: headers, blank line, body; CR LF kept, dots unstuffed
        QJsonObject meta;   // mail_from, rcpt_tos, subject (decoded by Python's email package), date,
                            // message_id, login
    };

    SmtpTestServer() = default;
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer &) = delete;
    SmtpTestServer &operator=(const SmtpTestServer &) = delete;

    // mode: plain | starttls | smtps | smtps-noauth (no AUTH offered) | silent
    // port: 0 = any free port. A server stopped and started again keeps its messages.
    bool start(const QString &mode, const QString &certDir = {}, const QString &user = {},
               const QString &password = {}, quint16 port = 0);
    // Stops the server; the port is free again and refuses connections.
    void stop();
    // Recipients that get "451" at RCPT from now on (empty: none).
    bool setDeferred(const QStringList &recipients);
    quint16 port() const { return m_port; }
    QList<Message> messages() const;
    QString errorText() const { return m_error; }

    // A self-signed certificate for localhost and 127.0.0.1 (cert.pem, key.pem) made by openssl.
    static bool makeCertificate(const QString &dir);
    // A loopback port nobody listens on.
    static quint16 closedPort();

private:
    QProcess m_process;
    QTemporaryDir m_outDir;
    quint16 m_port = 0;
    QString m_error;
};
