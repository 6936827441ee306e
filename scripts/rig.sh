#!/bin/sh
# Runs a command inside a private network namespace that holds only the loopback device, so that
# ICMP tests and benchmarks never send a packet to a real network:
#   127.0.0.1 and 127.0.0.201-249, 127.0.0.255 (the rest of 127/8 too) answer echo requests;
#   127.0.0.2 - 127.0.0.200 and the addresses in $RIG_SILENT ("a b c") stay silent;
#   127.0.0.250 answers with ICMP host unreachable;
#   127.0.0.251 - 127.0.0.254 drop the first echo request each of them gets and answer the rest
#   (`nft flush set ip rig dropped_once` makes them drop the next one again).
# Ping sockets are allowed for every group. The namespace, its rules and sysctls vanish with the
# command. Exit codes: the command's own; 2 if the namespace is not private (refuses to touch a real
# network); 77 (skip) if namespaces cannot be created, unless $CI is set, which makes that a failure;
# 1 for a missing tool or a failed set-up step.
#
# The command sees TELVAR_RIG=1 in its environment.
#
# Usage: scripts/rig.sh <command> [arguments...]
set -eu

me=$(basename "$0")
fail() { echo "$me: $*" >&2; exit 1; }

[ $# -ge 1 ] || fail "usage: $me <command> [arguments...]"

need_tools() {
    for tool in unshare ip nft sysctl; do
        command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin" command -v "$tool" >/dev/null 2>&1 \
            || fail "required tool '$tool' is missing (packages: util-linux, iproute2, nftables, procps)"
    done
}

if [ "${RIG_STAGE:-}" != inside ]; then
    need_tools
    PATH="$PATH:/usr/sbin:/sbin"
    unshare_args="--net"
    [ "$(id -u)" -eq 0 ] || unshare_args="--map-root-user --net"
    # Probe first, so that "not allowed here" (a container's seccomp profile, user namespaces off)
    # is told apart from a failure of the command itself.
    # shellcheck disable=SC2086
    if ! unshare $unshare_args true 2>/dev/null; then
        if [ -n "${CI:-}" ]; then
            fail "cannot create a network namespace (CI requires it)"
        fi
        echo "SKIP: $me: cannot create a network namespace here" >&2
        exit 77
    fi
    RIG_STAGE=inside
    RIG_OUTER_NS=$(readlink /proc/self/ns/net)
    export RIG_STAGE RIG_OUTER_NS
    # shellcheck disable=SC2086
    exec unshare $unshare_args -- "$0" "$@"
fi

# Inside the new namespace.
PATH="$PATH:/usr/sbin:/sbin"
# Never set up the namespace we were started from, whatever the environment claims.
if [ -z "${RIG_OUTER_NS:-}" ] || [ "$(readlink /proc/self/ns/net)" = "$RIG_OUTER_NS" ]; then
    echo "$me: refusing: not inside a namespace of our own" >&2
    exit 2
fi
unset RIG_STAGE RIG_OUTER_NS
others=$(ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); if ($2 != "lo") print $2 }')
if [ -n "$others" ]; then
    echo "$me: refusing: the namespace has interfaces besides lo: $others" >&2
    exit 2
fi
ip link set lo up || fail "cannot bring lo up"

# Inside a user namespace only mapped groups are accepted; there, our own group is enough.
if ! sysctl -q -w net.ipv4.ping_group_range="0 2147483647" >/dev/null 2>&1; then
    gid=$(id -g)
    sysctl -q -w net.ipv4.ping_group_range="$gid $gid" >/dev/null || fail "cannot set net.ipv4.ping_group_range"
fi

elements=
for address in ${RIG_SILENT:-}; do
    # Only plain dotted IPv4 addresses reach the rule text.
    if ! printf '%s\n' "$address" | grep -Eq '^([0-9]{1,3}\.){3}[0-9]{1,3}$'; then
        fail "RIG_SILENT holds '$address', which is no IPv4 address"
    fi
    elements="${elements:+$elements, }$address"
done
set_elements=
[ -z "$elements" ] || set_elements="elements = { $elements }"

nft -f - <<NFT || fail "cannot load the nft rules"
table ip rig {
    set silent {
        type ipv4_addr
        $set_elements
    }
    set dropped_once {
        type ipv4_addr
        flags dynamic
    }
    chain input {
        type filter hook input priority filter; policy accept;
        ip daddr 127.0.0.2-127.0.0.200 icmp type echo-request counter drop
        ip daddr @silent icmp type echo-request counter drop
        ip daddr 127.0.0.250 icmp type echo-request counter reject with icmp type host-unreachable
        ip daddr 127.0.0.251-127.0.0.254 icmp type echo-request ip daddr != @dropped_once add @dropped_once { ip daddr } counter drop
    }
}
NFT

# Tests check this to tell a run through the rig from a run on the host.
TELVAR_RIG=1
export TELVAR_RIG
exec "$@"
