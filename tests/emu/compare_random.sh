#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs both runners on random fault scenarios and compares their standard
# output byte for byte.
#
#   compare_random.sh GENERATOR BMS_SIM BMS_EMU IMAGE [--count N] [--first SEED] [--passes P]
#                     [--shard K/N] [--keep DIR]
#
# Scenario k is `GENERATOR SEED P` with SEED = first + k. Every scenario
# whose outputs differ is named on standard output with the first line that
# differs; with --keep its scenario, outputs and frame logs stay in DIR.
# Exit status 1 when any differ.
#
# --shard K/N runs part K of N of those scenarios, consecutive seeds, and
# ends with a record of it; scripts/merge-campaign.py makes the N parts'
# outputs into the output of the whole set (docs/robustness.md).
#
#   --count N     scenarios to compare (default 20)
#   --first SEED  seed of the first scenario (default 1)
#   --passes P    passes of each scenario (default 30)
#   --shard K/N   part K of N of the scenarios (above)
#   --keep DIR    keep what differs in DIR/SEED/
#   --help        this text
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../scripts/campaign.sh
. "$here/../../scripts/campaign.sh"
me=compare_random.sh

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }
case "${1:-}" in --help | -h) usage; exit 0 ;; esac

[ $# -ge 4 ] || { echo "$me: usage: compare_random.sh GENERATOR BMS_SIM BMS_EMU IMAGE [OPTIONS] (--help explains)" >&2; exit 2; }
gen="$1" sim="$2" emu="$3" image="$4"
shift 4
count=20 first=1 passes=30 keep="" shard="" sharded=0
while [ $# -gt 0 ]; do
    case "$1" in
        --count | --first | --passes | --shard | --keep)
            [ $# -ge 2 ] || { echo "$me: $1 needs a value" >&2; exit 2; }
            case "$1" in
                --count) count=$(campaign_number "$me" --count "$2" 1 1000000000) || exit 2 ;;
                # Seeds up to 10^15, so that the last one is within reach too.
                --first) first=$(campaign_number "$me" --first "$2" 0 1000000000000000) || exit 2 ;;
                --passes) passes=$(campaign_number "$me" --passes "$2" 1 1000000000) || exit 2 ;;
                --shard) shard=$2 sharded=1 ;;
                --keep) keep=$2 ;;
            esac
            shift 2 ;;
        --help | -h) usage; exit 0 ;;
        *) echo "$me: unknown argument '$(campaign_shown "$1")' (--help lists the options)" >&2; exit 2 ;;
    esac
done
# The scenarios this run compares: all of them, or its shard's part.
from=$first todo=$count
if [ "$sharded" -eq 1 ]; then
    campaign_shard "$me" "$shard" || exit 2
    ((count >= shard_n)) || { echo "$me: --count $count cannot be shared among $shard_n shards: give each a scenario at least" >&2; exit 2; }
    from=$(campaign_first "$first" "$count" "$shard_k" "$shard_n")
    todo=$(campaign_share "$count" "$shard_k" "$shard_n")
fi
[ -f "$image" ] || { echo "$me: no target image at $image" >&2; exit 2; }

# The first line where two outputs differ; when one ends before the other,
# its first missing line.
first_difference() {
    local out
    out=$(LC_ALL=C cmp "$1" "$2" 2>&1 || true)
    case "$out" in
        *"differ: "*", line "*) echo "${out##*, line }" ;;
        *"EOF on "*", line "*) echo $((${out##*, line } + 1)) ;;
        *) echo 1 ;;  # one of them is empty
    esac
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
differ=0
for ((k = 0; k < todo; k++)); do
    seed=$((from + k))
    "$gen" "$seed" "$passes" > "$work/s.json"
    "$sim" --fast --passes "$passes" --scenario "$work/s.json" --frames "$work/sim.frames" > "$work/sim.out"
    "$emu" "$image" --fast --passes "$passes" --scenario "$work/s.json" --frames "$work/emu.frames" > "$work/emu.out"
    if ! cmp -s "$work/sim.out" "$work/emu.out"; then
        differ=$((differ + 1))
        line=$(first_difference "$work/sim.out" "$work/emu.out")
        echo "seed $seed: outputs differ from line $line: bms-sim '$(sed -n "${line}p" "$work/sim.out")', bms-emu '$(sed -n "${line}p" "$work/emu.out")'"
        if [ -n "$keep" ]; then
            mkdir -p "$keep/$seed"
            cp "$work"/s.json "$work"/*.out "$work"/*.frames "$keep/$seed/"
        fi
    fi
done
echo "$todo scenarios of $passes passes (seeds $from to $((from + todo - 1))): $differ with different output"
if [ "$sharded" -eq 1 ]; then
    echo "campaign: random shard=$shard_k/$shard_n count=$count first=$first passes=$passes scenarios=$todo shard-first=$from differ=$differ"
fi
[ "$differ" -eq 0 ]
