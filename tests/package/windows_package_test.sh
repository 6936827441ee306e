#!/bin/sh
# The Windows installer under wine, in a throw-away prefix, inside the loopback rig (run through
# scripts/rig.sh, whose silent 127.0.0.2 makes a check CRITICAL):
#   a silent install (/S /AUTOSTART), what it put where (Program Files, Start menu, logon entry,
#   the service registered and stopped); the installed agent's --version; --check on a demo
#   database made by the installed writer, OK with every device answering and CRITICAL with one
#   silent; the window under Xvfb (a screenshot); the service started with `sc start`, its log,
#   its orderly stop with `sc stop`; a silent uninstall that removes the service, the programs and
#   the logon entry and keeps Orvel.mdb, the recipient list and the data folder.
#
# Usage: scripts/rig.sh tests/package/windows_package_test.sh <build/windows> [screenshot.png]
# Prints one "timing:" line (seconds) for the install, the uninstall and the whole test.
set -eu

me=$(basename "$0")
fail() { echo "$me: FAIL: $*" >&2; exit 1; }
step() { echo "$me: $*"; }

[ $# -ge 1 ] || { echo "usage: $me <build folder> [screenshot.png]" >&2; exit 2; }
[ "${TELVAR_RIG:-}" = 1 ] || fail "run me through scripts/rig.sh: the check needs its silent addresses"
build=$(cd "$1" && pwd)
shot=${2:-}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
setup="$build/telvar-agent-$version-win64-setup.exe"
[ -f "$setup" ] || fail "$setup is missing (cpack in $build makes it)"

wine=${TELVAR_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
[ -x "$wine" ] || fail "$wine is missing (Debian package wine64)"
now() { date +%s.%N; }
since() { echo "$(now) $1" | awk '{ printf "%.1f", $1 - $2 }'; }
started=$(now)

work=$(mktemp -d "${TMPDIR:-/tmp}/telvar-setup.XXXXXX")
WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
keeper=
xvfb=
cleanup() {
    [ -z "$keeper" ] || kill "$keeper" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT HUP
trap 'exit 143' TERM

w() { "$wine" "$@"; }
# The display comes first: wine's desktop, started with the prefix, picks its driver then.
display=:$((90 + $$ % 800))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
i=0
until DISPLAY=$display xdpyinfo >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -le 50 ] || fail "Xvfb did not start"
    sleep 0.2
done
DISPLAY=$display
export DISPLAY
w wineboot --init >"$work/wineboot.log" 2>&1 || fail "wine could not make its prefix: $(cat "$work/wineboot.log")"

drive="$WINEPREFIX/drive_c"
app="$drive/Program Files/Telvar Agent"
appwin='C:\Program Files\Telvar Agent'
data="$drive/ProgramData/TelvarDeviceMonitoring"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'

service_state() { w sc query telvar-agent 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
wait_state() { # <state> <seconds>
    i=0
    while [ "$(service_state)" != "$1" ]; do
        i=$((i + 1))
        [ "$i" -le "$(($2 * 2))" ] || fail "the service is $(service_state), not $1, after $2 s"
        sleep 0.5
    done
}

step "silent install"
t=$(now)
w "$setup" /S /AUTOSTART || fail "the silent install failed ($?)"
# Wine's service control manager keeps what the installer registered to itself until the
# prefix's programs have ended.
"$wineserver" -w
install_time=$(since "$t")
# Wine ends its services with the last program of the prefix: one that waits on its input keeps
# the service control manager alive between the steps from here on.
mkfifo "$work/keep"
"$wine" cmd.exe <"$work/keep" >/dev/null 2>&1 &
keeper=$!
exec 9>"$work/keep"
for file in telvar-agent.exe telvar-agentd.exe telvar-device-reader.exe telvar-mdb-writer.exe Uninstall.exe \
    Qt6Core.dll libcurl.dll libqt6keychain.dll libstdc++-6.dll libwinpthread-1.dll platforms/qwindows.dll \
    sqldrivers/qsqlite.dll tls/qschannelbackend.dll; do
    [ -f "$app/$file" ] || fail "the install has no $file"
done
find "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs" -name 'Telvar agent.lnk' | grep -q . ||
    fail "no Start menu entry"
w reg query "$run_key" /v TelvarAgent 2>/dev/null | grep -qi 'telvar-agent.exe' || fail "no logon entry for /AUTOSTART"
# Registered and not started.
wait_state STOPPED 10

step "--version"
out=$(w "$app/telvar-agent.exe" --version | tr -d '\r')
[ "$out" = "telvar-agent $version" ] || fail "--version said '$out'"

# The installation's database, made by the installed writer: every device answers in the rig...
demo() { # <lines: address TAB name TAB machine number>
    printf '%s\n' "$1" | w "$app/telvar-mdb-writer.exe" --output "$appwin\\Orvel.mdb" ||
        fail "the installed writer could not write Orvel.mdb"
}
check() { # sets $out and $status
    set +e
    w "$app/telvar-agent.exe" --check >"$work/check.out"
    status=$?
    set -e
    out=$(tr -d '\r' <"$work/check.out")
}
answering="127.0.0.1	Reception	1
127.0.0.201	Gate	2
127.0.0.202	Canteen	3"
demo "$answering"
step "--check, all answering"
check
echo "$out" | head -1
[ "$status" -eq 0 ] || fail "--check exited $status, not 0: $out"
echo "$out" | head -1 | grep -q '^DEVICES OK' || fail "--check did not say OK: $out"

step "--check, one silent"
demo "$answering
127.0.0.2	Warehouse	4"
check
echo "$out" | head -1
[ "$status" -eq 2 ] || fail "--check exited $status, not 2: $out"
echo "$out" | head -1 | grep -q '^DEVICES CRITICAL - 1 of 4 silent: Warehouse (127.0.0.2/4)' ||
    fail "--check did not name the silent device: $out"
# The window and the service run on answering devices: no failure mail to send.
demo "$answering"

step "the window under Xvfb"
w "$app/telvar-agent.exe" >"$work/window.out" 2>"$work/window.err" &
window=$!
i=0
until xwininfo -root -tree 2>/dev/null | grep -q '"Telvar - Device Monitoring'; do
    i=$((i + 1))
    [ "$i" -le 120 ] || fail "no window titled 'Telvar - Device Monitoring': $(cat "$work/window.err")"
    sleep 0.5
done
# Its first sweep's lines: the window runs the agent, not only a form.
i=0
until grep -q 'Reception' "$work/window.out"; do
    i=$((i + 1))
    [ "$i" -le 60 ] || fail "the window logged no device line: $(cat "$work/window.err")"
    sleep 0.5
done
if [ -n "$shot" ]; then
    import -window root "$shot" || fail "no screenshot"
    step "screenshot: $shot"
fi
w "$app/telvar-agent.exe" --send E || fail "--send E failed"
i=0
while kill -0 "$window" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 40 ]; then
        xwininfo -root -tree | grep -q '"Telvar - Device Monitoring' && left="its window is still there" ||
            left="its window is gone, the process is not"
        fail "the window agent did not end within 20 s of the remote command E ($left): $(tail -5 "$work/window.err")"
    fi
    sleep 0.5
done
wait "$window" || fail "the window agent ended with status $?"

step "the service: sc start, its log, sc stop"
WINEDEBUG=err+sc w sc start telvar-agent >"$work/sc.out" 2>&1 || fail "sc start failed: $(cat "$work/sc.out")"
wait_state RUNNING 30
i=0
until grep -q 'Reception' "$data/agent.log" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -le 60 ] || fail "the service logged no device line: $(cat "$data/agent.log" 2>/dev/null)"
    sleep 0.5
done
w sc stop telvar-agent >/dev/null || fail "sc stop failed"
wait_state STOPPED 30
w sc query telvar-agent | grep -q 'WIN32_EXIT_CODE *: *0 ' || fail "the service did not end with 0: $(w sc query telvar-agent)"
grep -q 'Service telvar-agent ends (exit status 0)' "$data/agent.log" || fail "no orderly end in the service log"
grep '^error' "$data/agent.log" && fail "the service logged errors"

step "silent uninstall"
printf 'alerts@example.invalid\r\n' >"$app/TelvarEmailAgent.txt"
# As after the install: what the uninstaller tells the service control manager shows once the
# prefix's programs have ended, the keeper too.
kill "$keeper"
wait "$keeper" 2>/dev/null || true
keeper=
"$wineserver" -w
t=$(now)
# `_?=` runs the uninstaller in place, so that it is waited for (it leaves itself behind then).
w "$app/Uninstall.exe" /S "_?=$appwin" || fail "the silent uninstall failed ($?)"
"$wineserver" -w
uninstall_time=$(since "$t")
w sc query telvar-agent >/dev/null 2>&1 && fail "the service is still registered: $(w sc query telvar-agent)"
for file in telvar-agent.exe telvar-agentd.exe Qt6Core.dll platforms/qwindows.dll; do
    [ ! -e "$app/$file" ] || fail "the uninstall left $file"
done
for file in "$app/Orvel.mdb" "$app/TelvarEmailAgent.txt" "$data/agent.log"; do
    [ -f "$file" ] || fail "the uninstall removed $file"
done
w reg query "$run_key" /v TelvarAgent >/dev/null 2>&1 && fail "the logon entry is still there"
find "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs" -name 'Telvar agent.lnk' | grep -q . &&
    fail "the Start menu entry is still there"

echo "timing: install=${install_time}s uninstall=${uninstall_time}s test=$(since "$started")s"
step "PASS"
