/*
 * Turns a host, a port and a command byte into a single UDP datagram and an exit status. A literal
 * address is used as it stands, a name is looked up first, and either failure ends in the same
 * one-line report.
 */
#include "agent/sendcommand.h"

#include "agent/commandline.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QUdpSocket>
#include <cstdio>

namespace agent {

namespace {
int fail(const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    return CommandLine::ExitFailure;
}
} // namespace

int sendCommand(char payload, const QString &host, quint16 port)
{
    QHostAddress address;
    // setAddress() accepts only literal addresses, so its failure means that `host` has to be
    // resolved as a name.
    if (!address.setAddress(host)) {
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return fail(
                QStringLiteral("telvar-agent: cannot resolve '%1': %2").arg(host, info.errorString()));
        // The agent listens on IPv4; prefer such an address when the name has both.
        address = info.addresses().first();
        for (const QHostAddress &candidate : info.addresses())
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                address = candidate;
                break;
            }
    }
    QUdpSocket socket;
    const QByteArray datagram(1, payload);
    // Success means only that the datagram was handed to the network; UDP does not tell whether an
    // agent received it.
    if (socket.writeDatagram(datagram, address, port) != datagram.size())
        return fail(QStringLiteral("telvar-agent: cannot send to %1 port %2: %3")
                        .arg(address.toString())
                        .arg(port)
                        .arg(socket.errorString()));
    return CommandLine::ExitOk;
}

} // namespace agent
