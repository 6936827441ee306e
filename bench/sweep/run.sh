#!/bin/sh
# Runs the sweep benchmark inside a network namespace rig: loopback only (scripts/rig.sh, the
# default), devices behind a router (--rig routed: scripts/routed-rig.sh) or one flat subnet
# (--rig onlink: scripts/onlink-rig.sh). Each case runs the engine and fping on the same targets.
# Usage: bench/sweep/run.sh <build-dir> [--rig loopback|routed|onlink] [--runs R]
#                           [--fping-default-up-to M] [--may-overflow-host-table] [N | S:A]...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <build-dir> [--rig loopback|routed|onlink] [--runs R] [N | S:A]..." >&2; exit 2; }
build=$1
shift
bench=$(find "$build" -name telvar_bench_sweep -type f -perm -u+x | head -n 1)
[ -n "$bench" ] || { echo "telvar_bench_sweep not built in $build" >&2; exit 1; }
command -v fping >/dev/null 2>&1 || { echo "fping is missing (package fping)" >&2; exit 1; }
rig=loopback
first=yes
pending=
for arg in "$@"; do
    # Takes --rig out of the arguments, keeps the rest in order.
    if [ $first = yes ]; then set --; first=no; fi
    if [ "$pending" = rig ]; then rig=$arg; pending=; continue; fi
    case $arg in
        --rig) pending=rig ;;
        *) set -- "$@" "$arg" ;;
    esac
done
case $rig in
    loopback) exec "$root/scripts/rig.sh" "$bench" compare "$@" ;;
    routed) exec "$root/scripts/routed-rig.sh" "$bench" compare "$@" ;;
    onlink) exec "$root/scripts/onlink-rig.sh" "$bench" compare "$@" ;;
    *) echo "unknown rig '$rig' (loopback, routed, onlink)" >&2; exit 2 ;;
esac
