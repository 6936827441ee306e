#!/usr/bin/env bash
# Installs everything the build, the demo and the tests need on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config git clang-format
    qt6-base-dev qt6-base-dev-tools libgl-dev qtkeychain-qt6-dev
    mdbtools mdbtools-dev libcurl4-openssl-dev libcap2-bin
    dbus gnome-keyring libsecret-tools
    nftables iproute2 procps fping
    python3 python3-aiosmtpd openssl
    libqt6sql6-sqlite sqlite3
    xvfb xauth imagemagick fonts-dejavu-core
    clang-14 libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js runs the independent Access reader of the tests; a machine that already has node and npm
# (from any source) keeps them, since Debian's npm conflicts with other builds of node.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The independent Access reader the tests compare our Jet 4 writer against.
if [ -f tests/tools/package.json ] && [ ! -d tests/tools/node_modules/mdb-reader ]; then
    (cd tests/tools && npm ci --no-audit --no-fund --loglevel=error)
fi
