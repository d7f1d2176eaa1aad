#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds
# the target image and the host side (plain and under AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test. The plain host build's
# tests include the bounded fuzz run, the short soak, the static analysis
# and the equivalence of the emulated board with the virtual one.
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

step "all passed"
