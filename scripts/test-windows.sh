#!/usr/bin/env bash
# The Windows stage of the test run: the tree cross-built for Windows with the libraries that
# scripts/windows.sh keeps in its cache, and its tests run under wine.
#
# A cold cache takes 18 to 55 minutes of two cores to build, depending on the machine: on the slower
# ones more than a test run can spare beside the Linux stages, so this stage runs only when the
# cache is complete; otherwise it says so in one line and succeeds. Running scripts/windows.sh once
# fills the cache.
#
# Environment: TELVAR_WINDOWS_SOURCES (default: ../shared/sources beside the checkout).
set -euo pipefail
cd "$(dirname "$0")/.."

skip() {
    echo "Windows stage skipped: $* (run scripts/windows.sh once to build it, 18 to 55 minutes of two cores)"
    exit 0
}

sources=${TELVAR_WINDOWS_SOURCES:-$(cd .. && pwd)/shared/sources}
[ -d "$sources" ] || skip "no release sources in $sources, so no toolchain cache can be found"
export TELVAR_WINDOWS_SOURCES=$sources
# Only a complete cache counts: --prefix names it without installing or building anything.
prefix=$(bash scripts/windows.sh --prefix 2>/dev/null) || skip "the cross tools are not installed"
cache=$(dirname "$prefix")
for component in sqlite qtbase qtcharts qtwebsockets qthttpserver qtkeychain curl libmdb; do
    [ -f "$cache/stamps/$component" ] || skip "the toolchain cache $cache lacks $component"
done

# Installs the cross tools and wine, reuses the libraries and builds the tree in build/windows.
bash scripts/windows.sh
# Each test starts wine in a prefix of its own; wine's first start takes seconds of CPU.
ctest --test-dir build/windows --output-on-failure -j2
# The installer windows.sh made: installed, used and uninstalled in a wine prefix of its own.
bash scripts/rig.sh tests/package/windows_package_test.sh build/windows
