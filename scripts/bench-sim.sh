#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Benchmark of the virtual microcontroller: simulated passes per wall-clock
# second of `bms-sim --fast --passes N` (one process, one core), with
# standard output to /dev/null and, with --pipe, to a pipe.
#
#   scripts/bench-sim.sh [N] [--repeat R] [--pipe] [--against DIR]
#                        [--instructions] [--memory "N1 N2 ..."]
#
#   N               passes per timed run (default 100000)
#   --repeat R      time each case R times (default 1)
#   --pipe          also time with standard output to a pipe (| cat >/dev/null)
#   --against DIR   also time DIR/build/host/tools/bms-sim, another checkout
#                   already built (cmake --preset host && cmake --build
#                   --preset host --target bms-sim there); its runs alternate
#                   with this tree's, so both see the same load
#   --instructions  instructions per pass under callgrind (valgrind): the
#                   count of a 2000-pass run less that of a 1000-pass run,
#                   over 1000, so start-up is left out; repeatable, unlike
#                   the times
#   --memory LIST   maximum resident set size (/usr/bin/time) of a run of
#                   each number of passes in LIST, e.g. "100000 1000000"
#   --help          this text
#
# The figures are noisy on a shared machine: repeat, and compare builds side
# by side in the same run.
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

cd "$(dirname "$0")/.."

passes=100000
repeat=1
pipe=false
against=""
instructions=false
memory=""
while (($#)); do
    case "$1" in
    --repeat) repeat=$2; shift 2 ;;
    --pipe) pipe=true; shift ;;
    --against) against=$2; shift 2 ;;
    --instructions) instructions=true; shift ;;
    --memory) memory=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "bench-sim: unknown option $1 (scripts/bench-sim.sh --help lists them)" >&2; exit 2 ;;
    *) passes=$1; shift ;;
    esac
done

scripts/setup.sh host
{ cmake --preset host && cmake --build --preset host --target bms-sim; } >/dev/null

binaries=("build/host/tools/bms-sim")
labels=("this tree")
if [[ -n "$against" ]]; then
    if [[ ! -x "$against/build/host/tools/bms-sim" ]]; then
        echo "bench-sim: $against/build/host/tools/bms-sim is not built" >&2
        exit 2
    fi
    binaries+=("$against/build/host/tools/bms-sim")
    labels+=("$against")
fi

# Passes per second of one run; $2 is "null" or "pipe".
timed() {
    local bin=$1 out=$2 start end
    start=$(date +%s%N)
    if [[ "$out" == pipe ]]; then
        "$bin" --fast --passes "$passes" | cat >/dev/null
    else
        "$bin" --fast --passes "$passes" >/dev/null
    fi
    end=$(date +%s%N)
    awk -v p="$passes" -v ns="$((end - start))" 'BEGIN { printf "%.0f", p / (ns / 1e9) }'
}

outputs=(null)
if $pipe; then
    outputs+=(pipe)
fi
for out in "${outputs[@]}"; do
    [[ "$out" == pipe ]] && where="a pipe" || where="/dev/null"
    echo "bms-sim --fast --passes $passes, stdout to $where: passes/s"
    for ((r = 1; r <= repeat; r++)); do
        line="  run $r:"
        for i in "${!binaries[@]}"; do
            line+="  ${labels[$i]} $(timed "${binaries[$i]}" "$out")"
        done
        echo "$line"
    done
done

if $instructions; then
    if ! command -v valgrind >/dev/null; then
        echo "bench-sim: --instructions needs valgrind (Debian package valgrind)" >&2
        exit 2
    fi
    refs() {
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" --fast --passes "$2" 2>&1 >/dev/null |
            awk '/refs:/ { gsub(",", "", $NF); print $NF }'
    }
    echo "instructions per pass (callgrind):"
    for i in "${!binaries[@]}"; do
        small=$(refs "${binaries[$i]}" 1000)
        large=$(refs "${binaries[$i]}" 2000)
        echo "  ${labels[$i]}: $(((large - small) / 1000))"
    done
fi

if [[ -n "$memory" ]]; then
    echo "maximum resident set size:"
    for n in $memory; do
        for i in "${!binaries[@]}"; do
            kb=$( { /usr/bin/time -f %M "${binaries[$i]}" --fast --passes "$n" >/dev/null; } 2>&1 | tail -1)
            echo "  $n passes, ${labels[$i]}: $kb KiB"
        done
    done
fi
