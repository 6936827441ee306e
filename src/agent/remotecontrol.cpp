#include "agent/remotecontrol.h"

#include <QTimer>
#include <QUdpSocket>

namespace agent {

RemoteControl::RemoteControl(QObject *parent) : QObject(parent), m_wsk(new QUdpSocket(this))
{
    m_wsk->setObjectName(QStringLiteral("wsk"));
    connect(m_wsk, &QUdpSocket::readyRead, this, &RemoteControl::readPending);
}

void RemoteControl::setAllowedHosts(const QString &hostList)
{
    m_senders.setAllowedHosts(hostList);
}

RemoteControl::BindResult RemoteControl::open(quint16 port)
{
    m_wsk->close();
    m_error.clear();
    if (m_wsk->bind(QHostAddress::AnyIPv4, port))
        return BindResult::Bound;
    m_error = m_wsk->errorString();
    switch (m_wsk->error()) {
    case QAbstractSocket::AddressInUseError:
        return BindResult::InUse;
    case QAbstractSocket::SocketAccessError:
        return BindResult::NotPermitted;
    default:
        return BindResult::Failed;
    }
}

void RemoteControl::close()
{
    m_wsk->close();
}

quint16 RemoteControl::localPort() const
{
    return m_wsk->localPort();
}

RemoteControl::Command RemoteControl::commandFor(const QByteArray &payload)
{
    if (payload == "E")
        return Command::End;
    if (payload == "P")
        return Command::Show;
    if (payload == "H")
        return Command::Hide;
    return Command::None;
}

bool RemoteControl::isAllowedSender(const QHostAddress &sender) const
{
    return m_senders.isAllowed(sender);
}

void RemoteControl::readPending()
{
    // Read every datagram whole, in arrival order, with a buffer as large as any UDP datagram. A
    // flood is read in slices so that the window and the sweep keep running between them. The
    // first read is attempted even when no datagram seems to wait: QUdpSocket stops notifying
    // after a readyRead() that was answered by no read at all.
    QByteArray buffer(MaxDatagram, Qt::Uninitialized);
    for (int i = 0; i < ReadSlice && (i == 0 || m_wsk->hasPendingDatagrams()); ++i) {
        QHostAddress sender;
        const qint64 size = m_wsk->readDatagram(buffer.data(), buffer.size(), &sender);
        if (size < 0 || !isAllowedSender(sender))
            continue;
        switch (commandFor(QByteArray::fromRawData(buffer.constData(), size))) {
        case Command::End:
            emit endRequested();
            return;
        case Command::Show:
            emit showRequested();
            break;
        case Command::Hide:
            emit hideRequested();
            break;
        case Command::None:
            break;
        }
    }
    if (m_wsk->hasPendingDatagrams() && !m_sliceQueued) {
        m_sliceQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_sliceQueued = false;
            readPending();
        });
    }
}

} // namespace agent
