# shellcheck shell=sh disable=SC2034,SC2154
# Shared by the rigs that join network namespaces with veth pairs (routed-rig.sh, onlink-rig.sh);
# sourced, not run. The calling script sets `me` and calls rig_enter "$0" "$@" first: the host side
# then starts the script again inside a private network namespace and waits for it; the inside
# returns from rig_enter once it has checked that the namespace is its own and holds only `lo`.
# Every namespace of a rig is made here, by unshare, and vanishes with its processes: nothing is
# created on, or joined to, the host's network. Addresses come from 198.18.0.0/15 only.

rig_fail() { echo "$me: $*" >&2; exit 1; }

rig_need_tools() {
    for tool in unshare nsenter ip nft sysctl; do
        command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin" command -v "$tool" >/dev/null 2>&1 \
            || rig_fail "required tool '$tool' is missing (packages: util-linux, iproute2, nftables, procps)"
    done
}

rig_enter() {
    script=$1
    shift
    PATH="$PATH:/usr/sbin:/sbin"
    if [ "${RIG_STAGE:-}" != inside ]; then
        rig_need_tools
        rig_unshare="--net"
        [ "$(id -u)" -eq 0 ] || rig_unshare="--map-root-user --net"
        # shellcheck disable=SC2086
        if ! unshare $rig_unshare true 2>/dev/null; then
            [ -z "${CI:-}" ] || rig_fail "cannot create a network namespace (CI requires it)"
            echo "SKIP: $me: cannot create a network namespace here" >&2
            exit 77
        fi
        RIG_STAGE=inside
        RIG_OUTER_NS=$(readlink /proc/self/ns/net)
        # The neighbour table is one for the whole host, but only the host's namespace shows its
        # size and its statistics: this shell stays there, so the inside can read them through it.
        RIG_HOST_ARP_STAT=/proc/$$/net/stat/arp_cache
        RIG_HOST_GC_THRESH3=$(cat /proc/sys/net/ipv4/neigh/default/gc_thresh3 2>/dev/null || echo 1024)
        export RIG_STAGE RIG_OUTER_NS RIG_HOST_ARP_STAT RIG_HOST_GC_THRESH3
        # shellcheck disable=SC2086
        unshare $rig_unshare -- "$script" "$@" && exit 0
        exit $?
    fi
    # Never set up the namespace we were started from, whatever the environment claims.
    if [ -z "${RIG_OUTER_NS:-}" ] || [ "$(readlink /proc/self/ns/net)" = "$RIG_OUTER_NS" ]; then
        echo "$me: refusing: not inside a namespace of our own" >&2
        exit 2
    fi
    unset RIG_STAGE
    others=$(ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); if ($2 != "lo") print $2 }')
    if [ -n "$others" ]; then
        echo "$me: refusing: the namespace has interfaces besides lo: $others" >&2
        exit 2
    fi
    ip link set lo up || rig_fail "cannot bring lo up"
    # Inside a user namespace only mapped groups are accepted; there, our own group is enough.
    if ! sysctl -q -w net.ipv4.ping_group_range="0 2147483647" >/dev/null 2>&1; then
        gid=$(id -g)
        sysctl -q -w net.ipv4.ping_group_range="$gid $gid" >/dev/null || rig_fail "cannot set net.ipv4.ping_group_range"
    fi
    rig_helpers=
    trap rig_cleanup EXIT
    trap 'exit 130' INT TERM
}

rig_cleanup() {
    for pid in $rig_helpers; do
        kill "$pid" 2>/dev/null || true
    done
}

# Starts a process in a new network namespace of its own (made from inside ours, so it is never the
# host's) and prints its process id; `ip link ... netns <pid>` and rig_in <pid> then reach it.
rig_namespace() {
    unshare --net -- sleep 2147483647 &
    pid=$!
    rig_helpers="$rig_helpers $pid"
    mine=$(readlink /proc/self/ns/net)
    tries=0
    while [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null || echo "$mine")" = "$mine" ]; do
        tries=$((tries + 1))
        [ $tries -lt 500 ] || rig_fail "the helper namespace did not come up"
        sleep 0.01
    done
    others=$(nsenter --net="/proc/$pid/ns/net" ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); if ($2 != "lo") print $2 }')
    [ -z "$others" ] || rig_fail "refusing: a helper namespace has interfaces besides lo: $others"
    nsenter --net="/proc/$pid/ns/net" ip link set lo up || rig_fail "cannot bring lo up in a helper namespace"
    RIG_NAMESPACE_PID=$pid
}

# Runs a command inside the helper namespace of that process.
rig_in() {
    pid=$1
    shift
    nsenter --net="/proc/$pid/ns/net" "$@"
}

# Checks RIG_SILENT ("a b c") and prints its addresses as an nft set's elements line (or nothing).
rig_silent_elements() {
    elements=
    for address in ${RIG_SILENT:-}; do
        if ! printf '%s\n' "$address" | grep -Eq '^([0-9]{1,3}\.){3}[0-9]{1,3}$'; then
            rig_fail "RIG_SILENT holds '$address', which is no IPv4 address"
        fi
        elements="${elements:+$elements, }$address"
    done
    [ -z "$elements" ] || echo "elements = { $elements }"
}

# Makes the addresses of RIG_SILENT silent inside the helper namespace of process $1: echoes to
# them are dropped there.
rig_drop_silent() {
    elements=$(rig_silent_elements)
    rig_in "$1" nft -f - <<NFT || rig_fail "cannot load the nft rules"
table ip rig {
    set silent {
        type ipv4_addr
        $elements
    }
    chain input {
        type filter hook input priority filter; policy accept;
        ip daddr @silent icmp type echo-request counter drop
    }
}
NFT
}

# Runs the command and passes on its exit code (the helpers go with the trap).
rig_run() {
    TELVAR_RIG=1
    export TELVAR_RIG
    set +e
    "$@"
    rc=$?
    set -e
    exit $rc
}
