#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the whole test suite: once as a normal build
# with warnings as errors, once under AddressSanitizer/UBSan, then a short libFuzzer smoke run of
# every fuzz target, and last the Windows stage (the tree cross-built, its tests under wine; skipped
# with one line when the Windows toolchain cache is absent). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
for preset in ci asan; do
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    cmake --install "build/$preset" >/dev/null
    scripts/with-keyring.sh ctest --preset "$preset"
done
tests/fuzz/run.sh -s 20
bash scripts/test-windows.sh
