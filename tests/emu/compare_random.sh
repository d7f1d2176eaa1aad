#!/usr/bin/env bash
# Runs both runners on random fault scenarios and compares their standard
# output byte for byte.
#
#   compare_random.sh GENERATOR BMS_SIM BMS_EMU IMAGE [--count N] [--first SEED] [--passes P] [--keep DIR]
#
# Scenario k is `GENERATOR SEED P` with SEED = first + k. Every scenario
# whose outputs differ is named on standard output with the first line that
# differs; with --keep its scenario, outputs and frame logs stay in DIR.
# Exit status 1 when any differ.
set -euo pipefail

gen="$1" sim="$2" emu="$3" image="$4"
shift 4
count=20 first=1 passes=30 keep=""
while [ $# -gt 0 ]; do
    case "$1" in
        --count) count="$2"; shift 2 ;;
        --first) first="$2"; shift 2 ;;
        --passes) passes="$2"; shift 2 ;;
        --keep) keep="$2"; shift 2 ;;
        *) echo "compare_random.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
[ -f "$image" ] || { echo "compare_random.sh: no target image at $image" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
differ=0
for ((k = 0; k < count; k++)); do
    seed=$((first + k))
    "$gen" "$seed" "$passes" > "$work/s.json"
    "$sim" --fast --passes "$passes" --scenario "$work/s.json" --frames "$work/sim.frames" > "$work/sim.out"
    "$emu" "$image" --fast --passes "$passes" --scenario "$work/s.json" --frames "$work/emu.frames" > "$work/emu.out"
    if ! cmp -s "$work/sim.out" "$work/emu.out"; then
        differ=$((differ + 1))
        line=$(cmp "$work/sim.out" "$work/emu.out" | sed 's/.* line //')
        echo "seed $seed: outputs differ from line $line: bms-sim '$(sed -n "${line}p" "$work/sim.out")', bms-emu '$(sed -n "${line}p" "$work/emu.out")'"
        if [ -n "$keep" ]; then
            mkdir -p "$keep/$seed"
            cp "$work"/s.json "$work"/*.out "$work"/*.frames "$keep/$seed/"
        fi
    fi
done
echo "$count scenarios of $passes passes (seeds $first to $((first + count - 1))): $differ with different output"
[ "$differ" -eq 0 ]
