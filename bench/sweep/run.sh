#!/bin/sh
# Runs the sweep benchmark inside the network namespace rig (loopback only).
# Usage: bench/sweep/run.sh <build-dir> [--runs R] [--fping-default-up-to M] [N...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <build-dir> [--runs R] [N...]" >&2; exit 2; }
build=$1
shift
bench=$(find "$build" -name telvar_bench_sweep -type f -perm -u+x | head -n 1)
[ -n "$bench" ] || { echo "telvar_bench_sweep not built in $build" >&2; exit 1; }
command -v fping >/dev/null 2>&1 || { echo "fping is missing (package fping)" >&2; exit 1; }
largest=0
has_n=no
for arg in "$@"; do
    case $arg in
        ''|*[!0-9]*) ;;
        *) has_n=yes; [ "$arg" -gt "$largest" ] && largest=$arg ;;
    esac
done
if [ $has_n = no ]; then
    set -- "$@" 1000 32767
    largest=32767
fi
RIG_SILENT=$("$bench" silent-list "$largest")
export RIG_SILENT
exec "$root/scripts/rig.sh" "$bench" compare "$@"
