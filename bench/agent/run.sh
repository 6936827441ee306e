#!/bin/sh
# Agent benchmark: the installed agent's first scan cycle (until its window shows the last device
# line) against the echo engine's sweep and fping on the same devices, inside a network namespace
# rig: loopback only (scripts/rig.sh, the default) or devices behind a router (--rig routed:
# scripts/routed-rig.sh). For each N and case: every device answering, every tenth one silent, or
# (--cases) every device silent.
#
# Usage: bench/agent/run.sh <build-dir> [--app <installed folder>] [--rig loopback|routed] [--runs R]
#                           [--bound B] [--timeout S] [--silent-up-to M] [--cases C,...]
#                           [--database-changed] [--mail] [N...]
#   <build-dir>       a build with telvar-agent, telvar-device-reader, telvar-mdb-writer and
#                     telvar_bench_sweep built; it is installed into a temporary folder unless
#                     --app names an installed one (only copied from, never changed)
#   --runs R          runs per case (median time; peak memory and lateness of the worst run)
#   --bound B         echoes in flight for both (MaxEchoesInFlight; default 256, the engine's default)
#   --timeout S       seconds allowed for one first cycle (default 900)
#   --silent-up-to M  the cases with silent devices only for N up to M
#   --cases C,...     answering, tenth, silent (default: answering,tenth)
#   --database-changed  touch the database after the start-up load, so that the first cycle's
#                     reload runs the reader instead of reusing the rows of the unchanged file
#   --mail            mail the failure report to a local SMTP server; the cycle, its peak memory
#                     and its lateness then include sending the report
#   N...              device counts (default: 1000 32767)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage="usage: $0 <build-dir> [--app <installed folder>] [--rig loopback|routed] [--runs R] [--bound B] [--timeout S] [--silent-up-to M] [--cases C,...] [--database-changed] [--mail] [N...]"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift

installed=
rig=loopback
passthrough=
sizes=
while [ $# -gt 0 ]; do
    case $1 in
        --database-changed|--mail) passthrough="$passthrough $1"; shift ;;
        --app) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; installed=$(cd "$2" && pwd); shift 2 ;;
        --rig) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; rig=$2; shift 2 ;;
        --cases)
            [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
            case $2 in ''|*[!a-z,]*) echo "$0: --cases takes names separated by commas" >&2; exit 2 ;; esac
            passthrough="$passthrough $1 $2"; shift 2 ;;
        --runs|--bound|--timeout|--silent-up-to)
            [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
            case $2 in ''|*[!0-9]*) echo "$0: $1 takes a whole number" >&2; exit 2 ;; esac
            passthrough="$passthrough $1 $2"
            shift 2 ;;
        ''|*[!0-9]*) echo "$usage" >&2; exit 2 ;;
        *) sizes="$sizes $1"; shift ;;
    esac
done
[ -n "$sizes" ] || sizes="1000 32767"
case $rig in
    loopback) rig_script=$root/scripts/rig.sh ;;
    routed) rig_script=$root/scripts/routed-rig.sh ;;
    *) echo "$0: unknown rig '$rig' (loopback, routed)" >&2; exit 2 ;;
esac
command -v fping >/dev/null 2>&1 || { echo "$0: fping is missing (package fping)" >&2; exit 1; }

bench=$(find "$build" -name telvar_bench_sweep -type f -perm -u+x | head -n 1)
[ -n "$bench" ] || { echo "$0: telvar_bench_sweep not built in $build" >&2; exit 1; }

work=$(mktemp -d /tmp/telvar-agent-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
app="$work/app"
if [ -n "$installed" ]; then
    mkdir -p "$app"
    for f in telvar-agent telvar-device-reader telvar-mdb-writer; do
        [ -x "$installed/$f" ] || { echo "$0: $installed/$f is missing" >&2; exit 1; }
        cp -p "$installed/$f" "$app/"
    done
else
    cmake --install "$build" --prefix "$app" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; echo "$0: installing $build failed (build the agent targets first)" >&2; exit 1; }
fi

# shellcheck disable=SC2086
"$rig_script" /usr/bin/python3 "$here/agentbench.py" --app "$app" --sweep-bench "$bench" \
    --work "$work" $passthrough $sizes
