#pragma once

namespace probe {

// What the kernel's neighbour (ARP) table allows, as read for one interface.
struct NeighbourLimits
{
    // gc_thresh3: entries the table holds at most, for the whole host. Beyond it the kernel refuses
    // new entries and every new neighbour of every program fails until old ones expire.
    int capacity = 1024;
    // How long an address that does not answer keeps its entry unresolved (mcast_solicit probes,
    // retrans_time_ms apart), whatever time-out the echo has.
    int unresolvedHoldMs = 3000;
};

} // namespace probe
