#!/usr/bin/env bash
# The installed agent ends cleanly on SIGTERM, SIGINT and SIGHUP: exit status 0, and the settings
# saved first, as a user's close would (values only held in the window reach the settings file).
# Runs inside the network namespace rig, so port 1004 and ICMP stay private to the test.
set -euo pipefail
: "${TELVAR_BINARY_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$TELVAR_BINARY_DIR" --prefix "$work/app" >/dev/null
printf '127.0.0.1\tReception\t1\n' | "$work/app/telvar-mdb-writer" --output "$work/app/Orvel.mdb" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for sig in TERM INT HUP; do
    export XDG_CONFIG_HOME="$work/config-$sig" XDG_CONFIG_DIRS="$work/none" QT_QPA_PLATFORM=offscreen
    mkdir -p "$XDG_CONFIG_HOME/TelvarDeviceMonitoring"
    ini="$XDG_CONFIG_HOME/TelvarDeviceMonitoring/Options.ini"
    printf '[General]\nScanInterval=1\n' > "$ini"
    "$work/app/telvar-agent" > "$work/out-$sig" 2> "$work/err-$sig" &
    pid=$!
    # The first device line shows the window has loaded and a cycle has run.
    for _ in $(seq 100); do
        grep -q 'IP: 127.0.0.1 (Reception/1)' "$work/out-$sig" && break
        sleep 0.1
    done
    grep -q 'IP: 127.0.0.1 (Reception/1)' "$work/out-$sig" || fail "SIG$sig: the agent logged no device line"
    kill -"$sig" "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "SIG$sig: exit status $status (stderr: $(tail -3 "$work/err-$sig"))"
    grep -q '^ResendInterval=10$' "$ini" || fail "SIG$sig: settings were not saved: $(cat "$ini")"
    grep -q '^ScanInterval=1$' "$ini" || fail "SIG$sig: the scan interval changed: $(cat "$ini")"
    echo "PASS: SIG$sig saves the settings and ends with status 0"
done
