#!/usr/bin/env bash
# Benchmark of the virtual microcontroller: simulated passes per wall-clock
# second of `bms-sim --fast --passes N` (one process, one core).
set -euo pipefail
cd "$(dirname "$0")/.."
passes=${1:-100000}
scripts/setup.sh host
{ cmake --preset host && cmake --build --preset host --target bms-sim; } >/dev/null
start=$(date +%s%N)
build/host/tools/bms-sim --fast --passes "$passes" >/dev/null
end=$(date +%s%N)
ns=$((end - start))
awk -v p="$passes" -v ns="$ns" 'BEGIN {
    printf "bms-sim: %d passes in %.3f s wall: %.0f passes/s\n", p, ns / 1e9, p / (ns / 1e9) }'
