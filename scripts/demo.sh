#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds and installs the agent into a demo application
# folder with a generated device database of loopback devices, and runs it. Without a display
# the agent runs on Qt's offscreen platform; its device log lines appear on standard output.
# Stop it with Ctrl-C, or from another terminal: printf E > /dev/udp/127.0.0.1/1004
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the three programs, optimised: no tests, benchmarks or fuzzers (scripts/test.sh builds those).
scripts/setup.sh --runtime
cmake --preset demo
cmake --build --preset demo
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
demo="$PWD/build/demo"
$sudo cmake --install "$demo/build" --prefix "$demo/app"
$sudo chown -R "$(id -u):$(id -g)" "$demo"

# The demo installation: answering loopback devices, two recorders on one address, an
# unusable address (0.0.0.0) and a bare host name, which the load skips.
printf '%s\n' \
    $'127.0.0.1\tReception\t1' \
    $'127.0.0.2\tWarehouse Gate\t2' \
    $'127.0.0.3\tCanteen\t3' \
    $'127.0.0.3\tCanteen\t4' \
    $'127.0.0.4\tFront Door\t5' \
    $'0.0.0.0\tUnconfigured\t6' \
    $'frontdesk\tBare Host Name\t7' |
    "$demo/app/telvar-mdb-writer" --output "$demo/app/Orvel.mdb"

# Demo settings live beside the demo, not in the user's own configuration.
export XDG_CONFIG_HOME="$demo/config"
mkdir -p "$XDG_CONFIG_HOME/TelvarDeviceMonitoring"
[ -f "$XDG_CONFIG_HOME/TelvarDeviceMonitoring/Options.ini" ] ||
    printf '[General]\nScanInterval=10\n' > "$XDG_CONFIG_HOME/TelvarDeviceMonitoring/Options.ini"

[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
exec "$demo/app/telvar-agent"
