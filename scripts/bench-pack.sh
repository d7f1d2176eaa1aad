#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Benchmark of the pack model: the cost of one conversion, for 8 and 16
# cells, with and without the ten other inputs of the shipped
# configuration, under a constant current, a repeating cycle and a 1 Hz
# trace (tests/bench/pack_bench.cpp describes them).
#
#   scripts/bench-pack.sh [--instructions] [--short N] [--long N]
#
#   --short N       conversions of the short timed run (default 1000)
#   --long N        conversions of the long timed run (default 1000000)
#   --instructions  also instructions per conversion under callgrind
#                   (valgrind): the count of a 20000-conversion run less
#                   that of a 10000-conversion run, over 10000, so the
#                   set-up is left out; repeatable, unlike the times; and
#                   the instructions per pass of bms-sim --fast, plain and
#                   with the example scenarios of a pack (a 2000-pass run
#                   less a 1000-pass run, over 1000)
#   --help          this text
#
# A long run must cost no more per conversion than a short one: the model
# advances in closed form. The times are noisy on a shared machine.
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

cd "$(dirname "$0")/.."

short=1000
long=1000000
instructions=false
while (($#)); do
    case "$1" in
    --short) short=${2:?--short needs a number}; shift 2 ;;
    --long) long=${2:?--long needs a number}; shift 2 ;;
    --instructions) instructions=true; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "bench-pack: unknown argument $1 (scripts/bench-pack.sh --help lists them)" >&2; exit 2 ;;
    esac
done
[[ "$short" =~ ^[0-9]+$ && "$long" =~ ^[0-9]+$ ]] || { echo "bench-pack: --short and --long need whole numbers" >&2; exit 2; }

{ cmake --preset host && cmake --build --preset host --target bms-pack-bench bms-sim; } >/dev/null
bench=build/host/tests/bench/bms-pack-bench
if $instructions && ! command -v valgrind >/dev/null; then
    echo "bench-pack: --instructions needs valgrind (Debian package valgrind)" >&2
    exit 2
fi

# Nanoseconds per conversion of one run.
perConversion() { "$bench" "$@" | sed -E 's/.*: ([0-9.]+) ns per conversion.*/\1/'; }
# Instructions of one run under callgrind.
counted() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" "$@" 2>&1 >/dev/null |
        sed -nE 's/.*Collected : ([0-9]+).*/\1/p'
}

header="cells  others  current   ns/conv ($short)  ns/conv ($long)"
$instructions && header="$header  instructions/conv"
echo "$header"
for current in constant cycle trace; do
    for cells in 8 16; do
        for others in 0 10; do
            args=(--cells "$cells" --others "$others" --current "$current")
            line=$(printf '%5s  %6s  %-8s  %15s  %18s' "$cells" "$others" "$current" \
                "$(perConversion "${args[@]}" --conversions "$short")" \
                "$(perConversion "${args[@]}" --conversions "$long")")
            if $instructions; then
                a=$(counted "${args[@]}" --conversions 20000)
                b=$(counted "${args[@]}" --conversions 10000)
                line="$line  $(printf '%17s' $(((a - b) / 10000)))"
            fi
            echo "$line"
        done
    done
done

if $instructions; then
    # What a pack adds to a whole pass of the firmware on the virtual
    # microcontroller.
    sim=build/host/tools/bms-sim
    simCounted() {
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$sim" --fast "$@" 2>&1 >/dev/null |
            sed -nE 's/.*Collected : ([0-9]+).*/\1/p'
    }
    echo
    echo "bms-sim --fast                                 instructions/pass"
    for scenario in "" examples/discharge.json examples/drive-cycle.json; do
        args=()
        [[ -n $scenario ]] && args=(--scenario "$scenario")
        a=$(simCounted --passes 2000 "${args[@]}")
        b=$(simCounted --passes 1000 "${args[@]}")
        printf '%-45s  %17s\n' "${scenario:-(no scenario: the default samples)}" $(((a - b) / 1000))
    done
fi
