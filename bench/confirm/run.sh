#!/bin/sh
# Runs the confirmation echoes benchmark inside the network namespace rig (loopback only).
# Usage: bench/confirm/run.sh <build-dir> [--runs R] [--confirm C] [N]   (default: 5 runs, C 2, N 1000)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <build-dir> [--runs R] [--confirm C] [N]" >&2; exit 2; }
build=$1
shift
bench=$(find "$build" -name telvar_bench_confirm -type f -perm -u+x | head -n 1)
[ -n "$bench" ] || { echo "telvar_bench_confirm not built in $build" >&2; exit 1; }
n=1000
previous=
for arg in "$@"; do
    case $previous in
        --runs|--confirm) ;;
        *) case $arg in ''|*[!0-9]*) ;; *) n=$arg ;; esac ;;
    esac
    previous=$arg
done
RIG_SILENT=$("$bench" silent-list "$n")
export RIG_SILENT
exec "$root/scripts/rig.sh" "$bench" sweep "$@"
