#!/usr/bin/env bash
# The whole test suite, from a fresh clone: installs what is missing, builds
# the target image and the host side (plain, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and optimised as a Release build) and runs
# every test. The plain host build's tests include the bounded fuzz runs, the
# short soak, the static analysis and the equivalence of the emulated board
# with the virtual one.
#
# The emulated board is required: a missing pkg-config, Unicorn, libelf or
# cross compiler stops the host configure step with the reason, a missing
# target image fails the test emu.target_image. Only on request is it left
# out:  BMS_EMU=OFF scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
emu=${BMS_EMU:-ON}
emu=${emu^^}
case "$emu" in
    ON | OFF) ;;
    *) echo "BMS_EMU is '${BMS_EMU}': it must be ON (the default) or OFF (leave the emulated board out)" >&2; exit 2 ;;
esac

# Each step says how long the run has taken so far.
started=$SECONDS
step() { printf '\n== %s  (%d s)\n' "$*" $((SECONDS - started)); }

step "packages"
scripts/setup.sh all

step "target image"
cmake --preset target >/dev/null
cmake --build --preset target
ctest --test-dir build/target --output-on-failure

step "host build"
cmake --preset host -DBMS_EMU="$emu" >/dev/null
cmake --build --preset host
ctest --test-dir build/host --output-on-failure -j "$jobs"

step "host build under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset host-asan -DBMS_EMU="$emu" >/dev/null
cmake --build --preset host-asan
# Every single-sample line on the emulated board takes minutes under the
# sanitizers and checks the image's arithmetic, which the other builds
# already do; the emulator's own code is covered here by the other tests.
# The sigrok decoder and installation checks test scripts and files, not
# the build: the plain host build runs them.
ctest --test-dir build/host-asan --output-on-failure -j "$jobs" -E '^(target\.pack_lines|sigrok\..*|install)$'


# What a packager builds: the optimiser's view (-O3) differs from the other
# builds' (-O2, -O0) and Debian's package flags (fortified glibc headers,
# format checks) change the code; warnings are errors here too. The static
# analysis and the libFuzzer runs look at the sources, not the build, so the
# plain host build's run of them is enough; so is its run of every
# single-sample line on the emulated board, which checks the image.
step "host build, Release with Debian's package build flags"
cmake --preset host-release -DBMS_EMU="$emu" >/dev/null
cmake --build --preset host-release
ctest --test-dir build/host-release --output-on-failure -j "$jobs" \
    -E '^(static_analysis|fuzz\.(libfuzzer(\..*)?|sharded)|format|layers(_process_ends)?|target\.pack_lines|sigrok\..*|install)$'

if [ "$emu" = OFF ]; then
    step "all passed, without the emulated board (left out on request: BMS_EMU=OFF)"
else
    step "all passed"
fi
