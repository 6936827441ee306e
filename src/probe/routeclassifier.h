#pragma once

#include "probe/kernelroutes.h"

#include <QElapsedTimer>
#include <QHash>

#include <vector>

namespace probe {

// Remembers, per address, which way the kernel routes it (see RouteDecision), and per interface what
// the neighbour table allows. The first question about an address asks the kernel; later ones are
// answered from memory until clear(), so a sweep of thousands of devices asks once per device.
class RouteClassifier
{
public:
    explicit RouteClassifier(const QString &sysctlDirectory = KernelRoutes::defaultSysctlDirectory());

    // Decisions for addresses not yet known are fetched together (one exchange with the kernel for
    // many addresses). When the kernel cannot be asked, an address counts as on-link: the bound
    // that protects the neighbour table then holds for it, as it did for every target before.
    void classify(const std::vector<quint32> &addressesNetworkOrder);
    RouteDecision decision(quint32 addressNetworkOrder);
    bool isKnown(quint32 addressNetworkOrder) const { return m_decisions.contains(addressNetworkOrder); }
    NeighbourLimits neighbourLimits(int interfaceIndex);

    // Forgets every decision (routes may have changed) and the limits read.
    void clear();
    // Forgets the limits read only (an administrator may have raised them).
    void forgetLimits() { m_limits.clear(); }
    // Milliseconds since the first decision now remembered was made; -1 when none is.
    qint64 age() const { return m_age.isValid() ? m_age.elapsed() : -1; }
    QString reason() const { return m_routes.reason(); }

private:
    QString m_sysctlDirectory;
    KernelRoutes m_routes;
    QHash<quint32, RouteDecision> m_decisions;
    QHash<int, NeighbourLimits> m_limits;
    QElapsedTimer m_age;
};

} // namespace probe
