#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Benchmark of the emulated board: builds the target image and the host
# tools if needed, then runs the image unpaced and prints its speed and
# cycle figures (docs/emulator.md lists them): once with the default
# samples, once on examples/faults.json (every fault, repeating, so the
# response wait's limit grows with every timeout).
#
#   scripts/bench-emu.sh [--seconds N]
#
#   --seconds N   virtual seconds of the default run, 2 to 3600 (default 60);
#                 the faults run lasts ten times as long
#   --help        this text
#
# One run of the benchmark program by hand:
#   build/host/tools/bms-emu-bench IMAGE [--seconds N] [--scenario FILE]
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

cd "$(dirname "$0")/.."
seconds=60
if [ $# -gt 0 ]; then
    if [ "$1" = --help ] || [ "$1" = -h ]; then
        usage
        exit 0
    fi
    if [ $# -ne 2 ] || [ "$1" != --seconds ] || ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$2" -lt 2 ] || [ "$2" -gt 3600 ]; then
        echo "usage: scripts/bench-emu.sh [--seconds N] (N from 2 to 3600; --help explains)" >&2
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
