#!/bin/sh
# Runs a command in an agent namespace on one large flat subnet, 198.18.32.0/19, shared over a veth
# pair with a peer namespace; both are private network namespaces with no link to the host's network.
# Seen from the agent (198.18.32.1/19), where the command runs, every address of the subnet is
# on-link:
#   198.18.48.0 - 198.18.63.255   answer (4,096 devices: the peer takes the range as its own, so it
#                                 answers their neighbour requests and their echoes), except the
#                                 addresses in $RIG_SILENT, whose echoes the peer drops;
#   198.18.32.2                   the peer itself, answers;
#   198.18.32.3 - 198.18.47.255   silent (4,093 addresses): nobody answers their neighbour
#                                 requests, so each echo there holds an unresolved entry in the
#                                 host's neighbour table until resolution fails.
# A /19 rather than a /20, so that 4,000 silent and 4,000 answering devices share one subnet.
#
# The neighbour table is one for the whole host (every namespace's entries count against the
# host's gc_thresh3): a pinger that overflows it here breaks the host's networking too, for as long
# as the entries last. The host side passes the table's size (RIG_HOST_GC_THRESH3) and where its
# statistics are (RIG_HOST_ARP_STAT, with the table_fulls column); tests and benchmarks check them.
#
# The command sees TELVAR_RIG=1 and TELVAR_RIG_KIND=onlink. Exit codes as scripts/routed-rig.sh.
#
# Usage: scripts/onlink-rig.sh <command> [arguments...]
set -eu

me=$(basename "$0")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/rig-namespaces.sh
. "$here/rig-namespaces.sh"

[ $# -ge 1 ] || rig_fail "usage: $me <command> [arguments...]"
rig_enter "$0" "$@"

rig_namespace
peer=$RIG_NAMESPACE_PID

ip link add agent0 type veth peer name peer0 netns "$peer" || rig_fail "cannot create the veth pair"
ip addr add 198.18.32.1/19 dev agent0
ip link set agent0 up

rig_in "$peer" sh -eu -c '
    ip addr add 198.18.32.2/19 dev peer0
    ip link set peer0 up
    ip route add local 198.18.48.0/20 dev lo
' || rig_fail "cannot set up the peer"
rig_drop_silent "$peer"

TELVAR_RIG_KIND=onlink
export TELVAR_RIG_KIND
rig_run "$@"
