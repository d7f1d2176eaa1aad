#!/usr/bin/env bash
# Benchmark of the emulated board: builds the target image and the host
# tools if needed, then runs the image unpaced and prints its speed and
# cycle figures (docs/emulator.md lists them): once with the default
# samples, once on examples/faults.json (every fault, repeating, so the
# response wait's limit grows with every timeout).
#   scripts/bench-emu.sh [--seconds N]     virtual seconds of the default run (default 60;
#                                          the faults run lasts ten times as long)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
if [ $# -gt 0 ]; then
    if [ $# -ne 2 ] || [ "$1" != --seconds ]; then
        echo "usage: scripts/bench-emu.sh [--seconds N]" >&2
        exit 2
    fi
    seconds=$2
fi
scripts/setup.sh all
{
    cmake --preset target && cmake --build --preset target &&
        cmake --preset host && cmake --build --preset host --target bms-emu-bench
} >build-bench.log 2>&1 || { cat build-bench.log >&2; echo "build failed (log above)" >&2; exit 1; }
rm -f build-bench.log
bench=build/host/tools/bms-emu-bench
image=build/target/bms-target.elf
"$bench" "$image" --seconds "$seconds"
echo
"$bench" "$image" --seconds "$((seconds * 10))" --scenario examples/faults.json
