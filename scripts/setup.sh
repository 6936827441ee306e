#!/usr/bin/env bash
# Installs what Debian 12 needs to build and run the agent, and to test it.
#   scripts/setup.sh            everything: build, demo and the whole test suite
#   scripts/setup.sh --runtime  only what the programs' build and the demo run need
set -euo pipefail
cd "$(dirname "$0")/.."

runtime_only=false
case "${1:-}" in
--runtime) runtime_only=true ;;
"") ;;
*)
    echo "usage: $0 [--runtime]" >&2
    exit 2
    ;;
esac

# The build of the programs, and their run with a window (xcb) or offscreen (a font to draw with).
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qtkeychain-qt6-dev qt6-qpa-plugins
    qt6-charts-dev libqt6opengl6-dev qt6-httpserver-dev qt6-websockets-dev libqt6sql6-sqlite
    mdbtools-dev libcurl4-openssl-dev libcap2-bin fonts-dejavu-core
)
# The tests, benchmarks and fuzzers: keyring, network rig, SMTP server, screenshots, clang, and the
# package test's peers (dpkg-dev for cpack's dependency list, lintian, systemd-analyze).
test_packages=(
    git clang-format mdbtools
    dbus gnome-keyring libsecret-tools
    nftables iproute2 procps fping
    python3 python3-aiosmtpd openssl
    xvfb xauth imagemagick sqlite3
    clang-14 libclang-rt-14-dev
    dpkg-dev lintian fakeroot systemd libxml2-utils prometheus
)
$runtime_only || packages+=("${test_packages[@]}")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js runs the independent Access reader of the tests; a machine that already has node and npm
# (from any source) keeps them, since Debian's npm conflicts with other builds of node.
if ! $runtime_only; then
    command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The independent Access reader the tests compare our Jet 4 writer against.
if ! $runtime_only && [ -f tests/tools/package.json ] && [ ! -d tests/tools/node_modules/mdb-reader ]; then
    (cd tests/tools && npm ci --no-audit --no-fund --loglevel=error)
fi
