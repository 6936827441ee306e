#!/bin/sh
# Runs the outage benchmark inside scripts/outage-rig.sh with 30 sites (each a /24 behind a router
# of its own, 250 devices each by default), one link cut by the benchmark itself.
# Usage: bench/outage/run.sh <build-dir> [--runs R] [--devices D] [--cut K]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <build-dir> [--runs R] [--devices D] [--cut K]" >&2; exit 2; }
build=$1
shift
bench=$(find "$build" -name telvar_bench_outage -type f -perm -u+x | head -n 1)
[ -n "$bench" ] || { echo "telvar_bench_outage not built in $build" >&2; exit 1; }
command -v fping >/dev/null 2>&1 || { echo "fping is missing (package fping)" >&2; exit 1; }
RIG_SITES=30 exec "$root/scripts/outage-rig.sh" "$bench" "$@"
