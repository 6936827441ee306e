#pragma once

#include "probe/routeclassifier.h"

#include <deque>
#include <vector>

namespace probe {

// The order and the bounds of a sweep's echoes, whatever sends them. Requests wait in arrival
// order; each is sorted by the way the kernel routes it before it may go out. Echoes to targets on
// a directly attached subnet are held to the on-link bound, all echoes together to the total bound.
//
// Why on-link echoes are bounded: every such echo to an address that does not answer holds a
// neighbour (ARP) entry until resolution fails, about 3 s, and its packet meanwhile; the host's
// neighbour table holds gc_thresh3 entries (1024 by default) for every program, and overflowing it
// breaks networking for the whole host. So the bound is the administrator's cap
// (MaxEchoesInFlight), or less where the table asks for it: unresolved entries, which outlive the
// echo's time-out, may fill at most three quarters of it (192 with the kernel's defaults). Targets
// behind a gateway share its one entry and the host's own addresses need none.
class EchoScheduler
{
public:
    static constexpr int DefaultMaxInFlight = 256;
    // Requests sorted by route per turn: a sweep's first turn would otherwise ask the kernel about
    // every device before the first echo leaves.
    static constexpr int ClassifiedPerTurn = 512;

    struct Request
    {
        quint64 requestId = 0;
        quint32 address = 0;
        quint64 order = 0; // arrival: the earlier of two sendable requests goes first
    };
    // A request the kernel has no route for; `error` is what a send there would fail with.
    struct Unroutable
    {
        quint64 requestId = 0;
        int error = 0;
    };

    // maxInFlight: the cap for on-link targets, clamped to 1..totalBound.
    EchoScheduler(int maxInFlight, int totalBound, int timeoutMs, const QString &sysctlDirectory);

    void push(quint64 requestId, quint32 addressNetworkOrder);
    // Sorts up to ClassifiedPerTurn waiting requests by route; those without one are taken out and
    // appended to `unroutable`.
    void classifyWaiting(std::vector<Unroutable> &unroutable);
    // The request that may go out now (sorted, within the bounds, the earliest first); nullptr
    // when none may. `onLink` tells which bound it counts against.
    const Request *next(bool &onLink);
    // Takes the request next() returned out of its queue; started() follows if it went out.
    void pop();
    void started(bool onLink);
    void finished(bool onLink);
    // True when a request could go out now or is still to be sorted.
    bool canSend() const;
    // Every waiting request, taken out (the transport is closed, they cannot go out).
    std::vector<Request> takeWaiting();
    // Drops the waiting requests and forgets those in flight.
    void clear();
    // A new sweep: the neighbour table's limits are read again and the bound starts afresh; route
    // decisions older than routeMemoryMs are asked again.
    void restart(qint64 routeMemoryMs);

    int maxInFlight() const { return m_maxInFlight; }
    int onLinkBound() const { return m_onLinkBound; }
    int inFlight() const { return m_inFlight; }
    int onLinkInFlight() const { return m_onLinkInFlight; }
    int queued() const { return int(m_queue.size() + m_onLinkQueue.size() + m_otherQueue.size()); }
    RouteDecision route(quint32 addressNetworkOrder) { return m_routes.decision(addressNetworkOrder); }
    // The bound stays as it is: on-link requests already sorted may still be waiting for it.
    void clearRoutes() { m_routes.clear(); }

private:
    void followNeighbourTable(int interfaceIndex);

    int m_totalBound = 0;
    int m_maxInFlight = 0;
    int m_onLinkBound = 0;
    int m_timeoutMs = 0;
    RouteClassifier m_routes;
    std::deque<Request> m_queue;       // not yet sorted by route
    std::deque<Request> m_onLinkQueue; // waiting for the on-link bound
    std::deque<Request> m_otherQueue;  // routed and local targets
    std::deque<Request> *m_chosen = nullptr;
    int m_inFlight = 0;
    int m_onLinkInFlight = 0;
    quint64 m_nextOrder = 0;
};

} // namespace probe
