#!/usr/bin/env bash
# Benchmark of the emulated board: builds the target image and the host
# tools if needed, then runs the image unpaced and prints its speed and
# cycle figures (docs/emulator.md lists them).
#   scripts/bench-emu.sh [--seconds N]     virtual seconds to run (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh all
{
    cmake --preset target && cmake --build --preset target &&
        cmake --preset host && cmake --build --preset host --target bms-emu-bench
} >build-bench.log 2>&1 || { cat build-bench.log >&2; echo "build failed (log above)" >&2; exit 1; }
rm -f build-bench.log
exec build/host/tools/bms-emu-bench build/target/bms-target.elf "$@"
