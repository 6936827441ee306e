#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QString>

namespace config {

// Who may talk to the agent's listening services (remote control, metrics): this machine itself
// (loopback and the addresses of its interfaces) and the hosts of a configured list. Not thread
// safe: each service keeps its own filter on the thread that receives.
class SenderFilter
{
public:
    // Hosts besides the machine's own addresses, separated by blanks, commas or semicolons;
    // entries that are not addresses are skipped (no name lookups).
    void setAllowedHosts(const QString &hostList);

    // IPv4-mapped IPv6 senders (how a dual-stack socket sees IPv4 peers) count as the IPv4 address.
    bool isAllowed(const QHostAddress &sender) const;

private:
    static constexpr qint64 OwnAddressesMaxAgeMs = 10000;

    QList<QHostAddress> m_allowed;
    mutable QList<QHostAddress> m_ownAddresses;
    mutable QElapsedTimer m_ownAddressesAge;
};

} // namespace config
