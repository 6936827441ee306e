#pragma once

#include "config/senderfilter.h"

#include <QHostAddress>
#include <QObject>

class QUdpSocket;

namespace agent {

// The remote control channel: one-byte UDP datagrams to port 1004 from the companion program.
// "E" ends the agent, "P" shows the window, "H" hides it; everything else, and every datagram from
// a sender that is neither this machine nor one of the configured hosts, is ignored.
class RemoteControl : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 1004;

    enum class BindResult { Bound, InUse, NotPermitted, Failed };
    Q_ENUM(BindResult)

    enum class Command { None, End, Show, Hide };
    Q_ENUM(Command)

    // The command a datagram's payload carries: exactly one byte "E", "P" or "H"; anything else
    // is None.
    static Command commandFor(const QByteArray &payload);

    explicit RemoteControl(QObject *parent = nullptr);

    // Hosts besides the machine's own addresses that may send commands; entries that are not
    // addresses are skipped.
    void setAllowedHosts(const QString &hostList);
    // Close, then bind UDP on every local IPv4 address. An error text is left in errorString().
    BindResult open(quint16 port = DefaultPort);
    void close();
    quint16 localPort() const;
    QString errorString() const { return m_error; }

    bool isAllowedSender(const QHostAddress &sender) const;

signals:
    void endRequested();
    void showRequested();
    void hideRequested();

private:
    static constexpr int ReadSlice = 256;
    static constexpr int MaxDatagram = 65536;

    void readPending();

    QUdpSocket *m_wsk = nullptr;
    config::SenderFilter m_senders;
    QString m_error;
    bool m_sliceQueued = false;
};

} // namespace agent
