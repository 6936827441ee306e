#!/bin/sh
# Runs a command in an agent namespace that reaches device subnets through a router namespace, all
# private network namespaces joined by veth pairs and with no link to the host's network:
#
#   agent (198.18.0.1/24) --veth-- router (198.18.0.254, 198.18.1.1) --veth-- devices (198.18.1.2)
#
# Seen from the agent, where the command runs:
#   198.18.0.254           on-link, answers (the router);
#   198.18.0.2 - .253      on-link, silent: nobody there, the neighbour entry never resolves;
#   198.18.0.1, 127/8      local;
#   198.19.0.0 - 198.19.127.255    routed (via 198.18.0.254), answer: the devices namespace takes
#                                  the whole range as its own, except the addresses in $RIG_SILENT;
#   198.19.128.0 - 198.19.254.255  routed, silent (dropped by nft in the devices namespace);
#   198.19.255.0/24        routed, silent (a blackhole route on the router);
#   198.18.2.0/24          routed, the router answers with ICMP host unreachable;
#   198.18.3.0/24          no route: an unreachable route in the agent (EHOSTUNREACH);
#   198.18.4.0/24          no route: a blackhole route in the agent (EINVAL);
#   anything else          no route (ENETUNREACH): the agent has no default route.
#
# Ping sockets are allowed for every group in the agent. The namespaces vanish with the command.
# The command sees TELVAR_RIG=1 and TELVAR_RIG_KIND=routed, and, from the host side, the size of the
# host's neighbour table (RIG_HOST_GC_THRESH3) and where its statistics are (RIG_HOST_ARP_STAT).
# Exit codes: the command's own; 2 if a namespace is not private (refuses to touch a real network);
# 77 (skip) if namespaces cannot be created, unless $CI is set, which makes that a failure; 1 for a
# missing tool or a failed set-up step.
#
# Usage: scripts/routed-rig.sh <command> [arguments...]
set -eu

me=$(basename "$0")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/rig-namespaces.sh
. "$here/rig-namespaces.sh"

[ $# -ge 1 ] || rig_fail "usage: $me <command> [arguments...]"
rig_enter "$0" "$@"

rig_namespace
router=$RIG_NAMESPACE_PID
rig_namespace
devices=$RIG_NAMESPACE_PID

ip link add agent0 type veth peer name router0 netns "$router" || rig_fail "cannot create the agent's veth"
ip link add router1 netns "$router" type veth peer name devices0 netns "$devices" \
    || rig_fail "cannot create the router's veth"

ip addr add 198.18.0.1/24 dev agent0
ip link set agent0 up
ip route add 198.19.0.0/16 via 198.18.0.254
ip route add 198.18.2.0/24 via 198.18.0.254
ip route add unreachable 198.18.3.0/24
ip route add blackhole 198.18.4.0/24

rig_in "$router" sh -eu -c '
    ip addr add 198.18.0.254/24 dev router0
    ip addr add 198.18.1.1/24 dev router1
    ip link set router0 up
    ip link set router1 up
    sysctl -q -w net.ipv4.ip_forward=1
    ip route add 198.19.0.0/16 via 198.18.1.2
    ip route add blackhole 198.19.255.0/24
    ip route add unreachable 198.18.2.0/24
    # Every probe of the tests must get its unreachable, not one a second.
    sysctl -q -w net.ipv4.icmp_ratelimit=0
' || rig_fail "cannot set up the router"

silent_elements=$(rig_silent_elements)
rig_in "$devices" sh -eu -c '
    ip addr add 198.18.1.2/24 dev devices0
    ip link set devices0 up
    ip route add default via 198.18.1.1
    # The whole range is this namespace'"'"'s own: it answers every echo sent there.
    ip route add local 198.19.0.0/16 dev lo
' || rig_fail "cannot set up the devices"
rig_in "$devices" nft -f - <<NFT || rig_fail "cannot load the nft rules"
table ip rig {
    set silent {
        type ipv4_addr
        $silent_elements
    }
    chain input {
        type filter hook input priority filter; policy accept;
        ip daddr 198.19.128.0/17 icmp type echo-request counter drop
        ip daddr @silent icmp type echo-request counter drop
    }
}
NFT

TELVAR_RIG_KIND=routed
export TELVAR_RIG_KIND
rig_run "$@"
