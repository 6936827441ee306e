#!/bin/sh
# Runs a Windows program under wine in a throw-away prefix: how the tests of a cross-built tree run
# (CMake's CMAKE_CROSSCOMPILING_EMULATOR), alone or inside a rig (scripts/rig.sh wine-run.sh ...).
# The prefix is a temporary folder; it and its wine server end with the program, so a rig's
# network namespace holds every wine process that sends for it. The program's exit code is ours.
#
# Usage: scripts/wine-run.sh [--dlls <dir>[:<dir>...]] [--plugins <dir>] [--] <program.exe> [arguments...]
#   --dlls     folders searched for DLLs after the program's own (Qt's, the compiler's runtime)
#   --plugins  Qt's plugin folder
set -u

me=$(basename "$0")
fail() { echo "$me: $*" >&2; exit 1; }

dlls=
plugins=
while [ $# -gt 0 ]; do
    case "$1" in
    --dlls) [ $# -ge 2 ] || fail "--dlls needs a value"; dlls=$2; shift 2 ;;
    --plugins) [ $# -ge 2 ] || fail "--plugins needs a value"; plugins=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] || fail "usage: $me [--dlls <dirs>] [--plugins <dir>] [--] <program.exe> [arguments...]"

wine=${TELVAR_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
[ -x "$wine" ] || fail "$wine is missing (Debian package wine64)"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/telvar-wine.XXXXXX") || fail "cannot make a wine prefix"
cleanup() {
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
    rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 130' INT HUP
trap 'exit 143' TERM

winepath=
old_ifs=$IFS
IFS=:
for dir in $dlls; do
    winepath="${winepath:+$winepath;}Z:$dir"
done
IFS=$old_ifs

# No Mono or Gecko: the prefix is made without asking for them.
WINEPREFIX=$prefix WINEDEBUG=-all WINEPATH=$winepath WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEPATH WINEDLLOVERRIDES
# Without a console, Qt would send its messages (and QtTest its results) to the debugger.
QT_FORCE_STDERR_LOGGING=1
export QT_FORCE_STDERR_LOGGING
if [ -n "$plugins" ]; then
    QT_PLUGIN_PATH="Z:$plugins"
    export QT_PLUGIN_PATH
fi
# Wine keeps QT_* variables for itself; it hands WINEQT_* to the program as QT_*.
for var in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
    eval "WINE$var=\${$var}"
    export "WINE$var"
done
"$wine" "$@"
