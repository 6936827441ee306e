#!/bin/sh
# Runs a command in an agent namespace that reaches $RIG_SITES device subnets (default 4, at most
# 60), each behind a site router of its own, through one core router: private network namespaces
# joined by veth pairs, with no link to the host's network.
#
#   agent (198.18.0.1/24) --veth-- core (198.18.0.254; 198.18.(64+k).1) --veth-- site k (198.18.(64+k).2)
#
# Seen from the agent, where the command runs:
#   198.19.k.0/24 (k = 1..$RIG_SITES)  routed, two hops: site k takes the whole /24 as its own and
#                                       answers every echo, except the addresses in $RIG_SILENT;
#   the core is hop 1 (198.18.0.254), site k hop 2 (198.18.(64+k).2).
#
# The routers answer every TTL-limited echo (no ICMP rate limit). To break a path the command runs
#   $RIG_LINK down|up <k>   the site router's end of link k: the core's end loses its carrier and
#                           drops what it is sent there, without a word (a cut line);
#   $RIG_LINK down|up 0     the core's end of the agent's own link: this machine's network is down.
# ($RIG_LINK is this script with the namespaces' process ids.) The namespaces vanish with the
# command, which also sees TELVAR_RIG=1 and TELVAR_RIG_KIND=outage.
# Exit codes: the command's own; 2 if a namespace is not private (refuses to touch a real network);
# 77 (skip) if namespaces cannot be created, unless $CI is set, which makes that a failure; 1 for a
# missing tool or a failed set-up step.
#
# Usage: scripts/outage-rig.sh <command> [arguments...]
set -eu

me=$(basename "$0")
here=$(cd "$(dirname "$0")" && pwd)

# The link switch, called from inside the rig with the namespaces' process ids in the environment.
if [ "${1:-}" = --link ]; then
    PATH="$PATH:/usr/sbin:/sbin"
    state=$2
    site=$3
    case "$state" in up | down) ;; *) echo "$me: --link up|down <site>" >&2; exit 2 ;; esac
    if [ "$site" = 0 ]; then
        nsenter --net="/proc/$RIG_CORE_PID/ns/net" ip link set core0 "$state"
        exit 0
    fi
    pid=$(echo "$RIG_SITE_PIDS" | tr ' ' '\n' | sed -n "${site}p")
    [ -n "$pid" ] || { echo "$me: no site $site" >&2; exit 2; }
    nsenter --net="/proc/$pid/ns/net" ip link set core0 "$state"
    # Taking the link down took the site's route back with it.
    [ "$state" = down ] || nsenter --net="/proc/$pid/ns/net" ip route replace default via "198.18.$((64 + site)).1"
    exit 0
fi

# shellcheck source=scripts/rig-namespaces.sh
. "$here/rig-namespaces.sh"

[ $# -ge 1 ] || rig_fail "usage: $me <command> [arguments...]"
sites=${RIG_SITES:-4}
case "$sites" in '' | *[!0-9]*) rig_fail "RIG_SITES must be a number" ;; esac
if [ "$sites" -lt 1 ] || [ "$sites" -gt 60 ]; then rig_fail "RIG_SITES must be 1 to 60"; fi
rig_enter "$0" "$@"

rig_namespace
core=$RIG_NAMESPACE_PID
ip link add agent0 type veth peer name core0 netns "$core" || rig_fail "cannot create the agent's veth"
ip addr add 198.18.0.1/24 dev agent0
ip link set agent0 up
ip route add 198.19.0.0/16 via 198.18.0.254

rig_in "$core" sh -eu -c '
    ip addr add 198.18.0.254/24 dev core0
    ip link set core0 up
    sysctl -q -w net.ipv4.ip_forward=1
    # Every TTL-limited echo of a test gets its answer: no rate limit on ICMP errors.
    sysctl -q -w net.ipv4.icmp_ratelimit=0
    sysctl -q -w net.ipv4.icmp_msgs_per_sec=100000
' || rig_fail "cannot set up the core router"

rig_silent_elements >/dev/null
site_pids=
k=1
while [ "$k" -le "$sites" ]; do
    rig_namespace
    site=$RIG_NAMESPACE_PID
    site_pids="$site_pids $site"
    link=198.18.$((64 + k))
    ip link add "site$k" netns "$core" type veth peer name core0 netns "$site" \
        || rig_fail "cannot create the veth to site $k"
    rig_in "$core" sh -eu -c "
        ip addr add $link.1/24 dev site$k
        ip link set site$k up
        ip route add 198.19.$k.0/24 via $link.2
    " || rig_fail "cannot set up the core's link to site $k"
    rig_in "$site" sh -eu -c "
        ip addr add $link.2/24 dev core0
        ip link set core0 up
        ip route add default via $link.1
        # The whole /24 is this router's own: it answers every echo sent there.
        ip route add local 198.19.$k.0/24 dev lo
        sysctl -q -w net.ipv4.icmp_ratelimit=0
        sysctl -q -w net.ipv4.icmp_msgs_per_sec=100000
    " || rig_fail "cannot set up site $k"
    [ -z "${RIG_SILENT:-}" ] || rig_drop_silent "$site"
    k=$((k + 1))
done

RIG_CORE_PID=$core
RIG_SITE_PIDS=${site_pids# }
RIG_LINK="$here/$me --link"
TELVAR_RIG_KIND=outage
export RIG_CORE_PID RIG_SITE_PIDS RIG_LINK TELVAR_RIG_KIND
rig_run "$@"
