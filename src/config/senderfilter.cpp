/*
 * Decides whether a sender may talk to a listening service by testing loopback, then the
 * configured list, then the addresses of this machine's interfaces. Each setAllowedHosts()
 * replaces the configured list as a whole. The interface list is a cache that isAllowed()
 * refreshes by itself, which is why its members are mutable.
 */
#include "senderfilter.h"

#include <QNetworkInterface>
#include <QRegularExpression>

namespace config {

void SenderFilter::setAllowedHosts(const QString &hostList)
{
    // With an empty text the list stays empty, and just this machine is allowed.
    m_allowed.clear();
    const QStringList parts =
        hostList.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        QHostAddress address;
        if (address.setAddress(part))
            m_allowed.append(address);
    }
}

bool SenderFilter::isAllowed(const QHostAddress &sender) const
{
    QHostAddress address = sender;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        address = QHostAddress(v4);
    if (address.isLoopback())
        return true;
    for (const QHostAddress &allowed : m_allowed) {
        if (allowed.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    }
    // Addresses come and go (DHCP, VPNs) over months of running, so the list is refreshed, but
    // not for every request of a flood.
    if (!m_ownAddressesAge.isValid() || m_ownAddressesAge.elapsed() > OwnAddressesMaxAgeMs) {
        // The first call that gets this far fills the list, as a timer never started is invalid.
        m_ownAddresses = QNetworkInterface::allAddresses();
        m_ownAddressesAge.start();
    }
    for (const QHostAddress &mine : std::as_const(m_ownAddresses)) {
        if (mine.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

} // namespace config
