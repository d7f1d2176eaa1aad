#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds
# the target image and the host side (plain and under AddressSanitizer and
# UndefinedBehaviorSanitizer), runs every test, the bounded fuzz run and the
# static analysis.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "packages"
scripts/setup.sh all

step "target image"
cmake --preset target >/dev/null
cmake --build --preset target
ctest --test-dir build/target --output-on-failure

step "host build"
cmake --preset host >/dev/null
cmake --build --preset host
ctest --test-dir build/host --output-on-failure -j "$jobs"

step "host build under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan
ctest --test-dir build/host-asan --output-on-failure -j "$jobs"

for extra in fuzz static-analysis; do
    if [ -x "scripts/$extra.sh" ]; then
        step "$extra"
        "scripts/$extra.sh"
    fi
done
step "all passed"
