#!/bin/sh
# The engine sweep benchmark (enginesweep.cpp) of a Linux build and of a Windows build under wine, in
# the same loopback rig (scripts/rig.sh) with the same silent devices, and the ratio of their medians.
#
# Usage: bench/sweep/enginesweep.sh <linux-build> <windows-build> [--unprivileged-wine] [N [runs]]
#   <windows-build>      a tree cross-built with the windows preset; TELVAR_WINDOWS_PREFIX names its
#                        libraries (default: what scripts/windows.sh --prefix prints)
#   --unprivileged-wine  runs wine without CAP_NET_RAW, as a user without administrator rights would:
#                        wine's ICMP driver then uses ping sockets, as the Linux engine does, instead
#                        of one raw socket per echo, each of which the kernel hands a copy of every
#                        ICMP packet (with 100 silent echoes open, that alone costs wine ~0.6 s per
#                        1000 echoes). ICMP errors are lost that way under wine (an unreachable
#                        device looks silent), which the sweep here does not have.
#   N, runs              devices (default 1000, every tenth silent) and runs per build (default 5)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage="usage: $0 <linux-build> <windows-build> [--unprivileged-wine] [N [runs]]"
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
linux=$1
windows=$2
shift 2
unprivileged=
if [ "${1:-}" = --unprivileged-wine ]; then
    unprivileged="setpriv --bounding-set=-net_raw --inh-caps=-net_raw --"
    shift
fi
count=${1:-1000}
runs=${2:-5}

find_built() {
    found=$(find "$1" -name "$2" -type f | head -n 1)
    [ -n "$found" ] || { echo "$0: $2 is not built in $1" >&2; exit 1; }
    echo "$found"
}
sweep=$(find_built "$linux" telvar_bench_sweep)
engine=$(find_built "$linux" telvar_bench_enginesweep)
engine_exe=$(find_built "$windows" telvar_bench_enginesweep.exe)
prefix=${TELVAR_WINDOWS_PREFIX:-$(bash "$root/scripts/windows.sh" --prefix)}
runtime=/usr/lib/gcc/x86_64-w64-mingw32/12-posix

RIG_SILENT=$("$sweep" silent-list "$count")
export RIG_SILENT
out=$(mktemp -d "${TMPDIR:-/tmp}/enginesweep.XXXXXX")
trap 'rm -rf "$out"' EXIT
# Prints a run's output as it is and fails the script with it.
run() {
    name=$1
    shift
    status=0
    "$@" >"$out/$name" || status=$?
    cat "$out/$name"
    [ "$status" -eq 0 ] || { echo "$0: the $name run failed ($status)" >&2; exit 1; }
}
echo "== Linux: $engine"
run linux "$root/scripts/rig.sh" "$engine" "$count" "$runs"
echo "== Windows under wine${unprivileged:+ without CAP_NET_RAW}: $engine_exe"
# shellcheck disable=SC2086
run windows "$root/scripts/rig.sh" $unprivileged "$root/scripts/wine-run.sh" \
    --dlls "$prefix/bin:$runtime:/usr/x86_64-w64-mingw32/lib" --plugins "$prefix/plugins" \
    "$engine_exe" "$count" "$runs"
median() { sed -n 's/^median sweep_ms=\([0-9.]*\).*/\1/p' "$out/$1"; }
awk -v l="$(median linux)" -v w="$(median windows)" 'BEGIN { printf "Windows / Linux (medians): %.2f\n", w / l }'
