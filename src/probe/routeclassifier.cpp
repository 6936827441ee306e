/*
 * Answers from the two hashes first and asks KernelRoutes only for what is missing. decision()
 * fills a gap through classify(), which stores one entry per new address; clear() empties both
 * hashes and stops the age clock.
 */
#include "probe/routeclassifier.h"

#include <algorithm>

namespace probe {

RouteClassifier::RouteClassifier(const QString &sysctlDirectory) : m_sysctlDirectory(sysctlDirectory) {}

void RouteClassifier::classify(const std::vector<quint32> &addressesNetworkOrder)
{
    std::vector<quint32> unknown;
    for (const quint32 address : addressesNetworkOrder) {
        if (!m_decisions.contains(address))
            unknown.push_back(address);
    }
    if (unknown.empty())
        return;
    // Sorting brings equal addresses together for std::unique: {B, A, B} becomes {A, B}. Below,
    // decisions[i] belongs to unknown[i], so the list must not be reordered after the lookup.
    std::sort(unknown.begin(), unknown.end());
    unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
    std::vector<RouteDecision> decisions;
    if (!m_routes.lookup(unknown, decisions))
        decisions.assign(unknown.size(), RouteDecision{RouteDecision::OnLink, 0, 0});
    // Started by the first batch only; later batches leave it running.
    if (!m_age.isValid())
        m_age.start();
    for (size_t i = 0; i < unknown.size(); ++i)
        m_decisions.insert(unknown[i], decisions[i]);
}

RouteDecision RouteClassifier::decision(quint32 addressNetworkOrder)
{
    if (!m_decisions.contains(addressNetworkOrder))
        classify({addressNetworkOrder});
    return m_decisions.value(addressNetworkOrder);
}

NeighbourLimits RouteClassifier::neighbourLimits(int interfaceIndex)
{
    const auto known = m_limits.constFind(interfaceIndex);
    if (known != m_limits.cend())
        return *known;
    const NeighbourLimits limits = KernelRoutes::neighbourLimits(interfaceIndex, m_sysctlDirectory);
    m_limits.insert(interfaceIndex, limits);
    return limits;
}

void RouteClassifier::clear()
{
    m_decisions.clear();
    m_limits.clear();
    m_age.invalidate();
}

} // namespace probe
