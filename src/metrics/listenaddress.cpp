/*
 * Reads and writes the text form of a listening address. parse() splits at the last colon, has
 * portOf() check the port and accepts three kinds of host: bracketed IPv6, localhost and IPv4.
 * toString() writes the same notation, with localhost as its IPv4 address.
 */
#include "listenaddress.h"

namespace metrics {

namespace {

std::optional<quint16> portOf(QStringView text)
{
    // Five digits at most keep the sum at or below 99999, so it cannot overflow; 65536 to 99999
    // are refused below.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    uint port = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        port = port * 10 + uint(c.unicode() - u'0');
    }
    if (port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

std::optional<ListenAddress> ListenAddress::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    const qsizetype colon = trimmed.lastIndexOf(u':');
    // Refuses a missing colon (-1) and an empty host (0). "[::1]" without a port fails later, as
    // its last colon leaves "1]" for the port.
    if (colon <= 0)
        return std::nullopt;
    const std::optional<quint16> port = portOf(QStringView(trimmed).mid(colon + 1));
    if (!port)
        return std::nullopt;
    const QStringView host = QStringView(trimmed).left(colon);

    QHostAddress address;
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        if (!address.setAddress(host.mid(1, host.size() - 2).toString()) ||
            address.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        // Qt's "::" listens on IPv6 only; an administrator who writes [::] means every address.
        if (address == QHostAddress(QHostAddress::AnyIPv6))
            address = QHostAddress(QHostAddress::Any);
    } else if (host.compare(u"localhost", Qt::CaseInsensitive) == 0) {
        address = QHostAddress(QHostAddress::LocalHost);
    } else {
        // Only a dotted IPv4 address: an IPv6 address without brackets is ambiguous with the port.
        if (!address.setAddress(host.toString()) || address.protocol() != QAbstractSocket::IPv4Protocol)
            return std::nullopt;
    }
    return ListenAddress{address, *port};
}

QString ListenAddress::toString() const
{
    if (address == QHostAddress(QHostAddress::Any))
        return QStringLiteral("[::]:%1").arg(port);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

} // namespace metrics
