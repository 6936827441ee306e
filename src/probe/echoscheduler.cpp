#include "probe/echoscheduler.h"

#include <algorithm>

namespace probe {

namespace {

// On-link echoes in flight that keep the neighbour table's unresolved entries within three quarters
// of it. Each entry outlives its echo's time-out by the rest of the resolution attempts, and the
// round sent as one expires may overlap the entries of an earlier round that are just failing: with
// the kernel's defaults (3 s to fail, 1 s time-out) four rounds hold entries at once.
int boundFor(const NeighbourLimits &limits, int timeoutMs)
{
    const int rounds = limits.unresolvedHoldMs / std::max(1, timeoutMs) + 1;
    return std::max(1, int(qint64(limits.capacity) * 3 / 4 / rounds));
}

} // namespace

EchoScheduler::EchoScheduler(int maxInFlight, int totalBound, int timeoutMs, const QString &sysctlDirectory)
    : m_totalBound(std::max(1, totalBound)), m_maxInFlight(std::clamp(maxInFlight, 1, m_totalBound)),
      m_onLinkBound(m_maxInFlight), m_timeoutMs(std::max(1, timeoutMs)), m_routes(sysctlDirectory)
{}

void EchoScheduler::push(quint64 requestId, quint32 addressNetworkOrder)
{
    m_queue.push_back({requestId, addressNetworkOrder, m_nextOrder++});
}

void EchoScheduler::restart(qint64 routeMemoryMs)
{
    if (m_routes.age() > routeMemoryMs)
        m_routes.clear();
    // The neighbour table's limits are read again for every sweep: a few small files, and an
    // administrator who raises them sees the bound follow at once.
    m_routes.forgetLimits();
    m_onLinkBound = m_maxInFlight;
}

void EchoScheduler::followNeighbourTable(int interfaceIndex)
{
    m_onLinkBound = std::min(m_onLinkBound, boundFor(m_routes.neighbourLimits(interfaceIndex), m_timeoutMs));
}

void EchoScheduler::classifyWaiting(std::vector<Unroutable> &unroutable)
{
    if (m_queue.empty())
        return;
    const size_t count = std::min(m_queue.size(), size_t(ClassifiedPerTurn));
    std::vector<quint32> addresses;
    addresses.reserve(count);
    for (size_t i = 0; i < count; ++i)
        addresses.push_back(m_queue[i].address);
    m_routes.classify(addresses);
    for (size_t i = 0; i < count; ++i) {
        const Request request = m_queue.front();
        m_queue.pop_front();
        const RouteDecision route = m_routes.decision(request.address);
        switch (route.kind) {
        case RouteDecision::NoRoute:
            unroutable.push_back({request.requestId, route.error});
            break;
        case RouteDecision::OnLink:
            followNeighbourTable(route.interfaceIndex);
            m_onLinkQueue.push_back(request);
            break;
        case RouteDecision::Routed:
        case RouteDecision::Local:
            m_otherQueue.push_back(request);
            break;
        }
    }
}

const EchoScheduler::Request *EchoScheduler::next(bool &onLink)
{
    m_chosen = nullptr;
    if (m_inFlight >= m_totalBound)
        return nullptr;
    const bool linkReady = !m_onLinkQueue.empty() && m_onLinkInFlight < m_onLinkBound;
    const bool otherReady = !m_otherQueue.empty();
    if (linkReady && otherReady)
        m_chosen = m_onLinkQueue.front().order < m_otherQueue.front().order ? &m_onLinkQueue : &m_otherQueue;
    else if (linkReady)
        m_chosen = &m_onLinkQueue;
    else if (otherReady)
        m_chosen = &m_otherQueue;
    onLink = m_chosen == &m_onLinkQueue;
    return m_chosen ? &m_chosen->front() : nullptr;
}

void EchoScheduler::pop()
{
    if (m_chosen)
        m_chosen->pop_front();
    m_chosen = nullptr;
}

void EchoScheduler::started(bool onLink)
{
    ++m_inFlight;
    m_onLinkInFlight += onLink ? 1 : 0;
}

void EchoScheduler::finished(bool onLink)
{
    --m_inFlight;
    m_onLinkInFlight -= onLink ? 1 : 0;
}

bool EchoScheduler::canSend() const
{
    if (!m_queue.empty())
        return true;
    if (m_inFlight >= m_totalBound)
        return false;
    return !m_otherQueue.empty() || (!m_onLinkQueue.empty() && m_onLinkInFlight < m_onLinkBound);
}

std::vector<EchoScheduler::Request> EchoScheduler::takeWaiting()
{
    std::vector<Request> waiting;
    for (std::deque<Request> *queue : {&m_queue, &m_onLinkQueue, &m_otherQueue}) {
        waiting.insert(waiting.end(), queue->begin(), queue->end());
        queue->clear();
    }
    m_chosen = nullptr;
    return waiting;
}

void EchoScheduler::clear()
{
    m_queue.clear();
    m_onLinkQueue.clear();
    m_otherQueue.clear();
    m_chosen = nullptr;
    m_inFlight = 0;
    m_onLinkInFlight = 0;
}

} // namespace probe
