#pragma once

namespace probe {

// Which way the kernel sends a packet to one address, as far as the bound on echoes in flight cares.
struct RouteDecision
{
    enum Kind {
        // A directly attached subnet: every target needs a neighbour (ARP) entry of its own, and one
        // that does not answer holds it until resolution fails.
        OnLink,
        // Through a gateway: all such targets share the gateway's one neighbour entry.
        Routed,
        // One of the host's own addresses (127/8 among them): never leaves the host.
        Local,
        // The kernel has no usable route (or a blackhole, unreachable or prohibit route); `error`
        // is what a send there fails with.
        NoRoute,
    };
    Kind kind = OnLink;
    int interfaceIndex = 0; // outgoing interface of OnLink and Routed targets, 0 when unknown
    int error = 0;          // NoRoute: errno of the lookup (ENETUNREACH, EHOSTUNREACH, EINVAL, ...)
};

} // namespace probe
