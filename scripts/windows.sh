#!/usr/bin/env bash
# Builds the agent for Windows, cross-compiled with Debian's mingw-w64:
#   TELVAR_WINDOWS_SOURCES=../shared/sources scripts/windows.sh          the libraries, build/windows and
#                                                                       its installer and zip
#   TELVAR_WINDOWS_SOURCES=../shared/sources scripts/windows.sh --prefix print the libraries' prefix only
#
# The libraries come from scripts/windows-toolchain.sh, which keeps them in a cache folder outside
# the checkout, named after its own text and inputs: a change here rebuilds none of them. A cold
# cache takes 18 to 55 minutes of two cores' time, depending on the machine (Qt's base alone
# three quarters of it).
#
# Environment: as scripts/windows-toolchain.sh (TELVAR_WINDOWS_SOURCES required).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

case "${1:-}" in
--prefix) exec bash "$here/windows-toolchain.sh" --prefix ;;
"") ;;
*)
    echo "usage: $0 [--prefix]" >&2
    exit 2
    ;;
esac

bash "$here/windows-toolchain.sh"
TELVAR_WINDOWS_PREFIX="$(bash "$here/windows-toolchain.sh" --prefix)"
export TELVAR_WINDOWS_PREFIX
cd "$here/.."
cmake --preset windows
# The whole tree: the programs (window, agent without a window, reader, database writer), the
# libraries and the tests registered for Windows.
cmake --build build/windows
# The installer and the zip of the application folder.
(cd build/windows && cpack)
