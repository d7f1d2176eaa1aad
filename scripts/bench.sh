#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every speed and footprint figure of the project in one table, this tree
# side by side with a baseline revision.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
Usage: scripts/bench.sh [--against REV | --no-baseline] [--passes N] [--repeat R] [--long] [--ci]

Prints one table with, for this tree and for a baseline revision:
  bms-sim --fast passes per wall second, stdout to /dev/null and to a pipe,
    and this tree's to /dev/null over the baseline's of the same run
  the cost of --frames and of --vcd (wall time over the plain run's)
  bms-sim instructions per pass (callgrind), those of a run with --frames
    over a plain run's, and those of the device model (its code and what
    it calls, from the line's and the wake pin's calls into it and from the
    events it scheduled)
  maximum resident set size at 10^5 and 10^6 passes (10^7 with --long)
  bms-emu virtual seconds per wall second, default run (60 virtual s) and
    examples/faults.json (600 virtual s), from bms-emu-bench
  bms-emu cycles run per wall second (the busy waits, idle loops and sleep
    accounted in bulk left out), default run
  image flash, static RAM and computed worst-case stack (the image checks)
  cycles per pass outside the delays and idle polling loops, and the
    cycles of CRC16 on the 39-byte answer and of getCellVoltage

  --against REV   the baseline: REV is checked out in a temporary git worktree
                  under build/, built there (target image, bms-sim,
                  bms-emu-bench) and removed afterwards. Default: the merge
                  base of HEAD with main (main itself when HEAD is on main).
  --no-baseline   this tree only
  --passes N      passes of each timed bms-sim run (default 200000)
  --repeat R      timed runs per case and tree, alternating between the
                  trees so that both see the same load; the best is shown
                  (default 3)
  --long          also the maximum resident set size at 10^7 passes
  --ci            also the test command's wall time on two cores: a fresh
                  clone of each tree's commit (this tree: HEAD, without what
                  is not committed) under build/, `taskset -c 0,1 bash
                  .ci/run` in it (a quarter of an hour or more per tree)

Times are wall-clock on a possibly shared machine: repeat, and compare the
two columns of one run rather than runs of different days. The instruction
counts (2000 passes less 1000, per pass) and the cycle and size figures do
not depend on the load.

The emulated board's and the image's figures are read from the key=value
lines the programs print with --kv (scripts/bench-figures.sh lists the keys).
The image checks of this tree measure both trees' images; a baseline whose
bms-emu-bench has no --kv yet shows its emulated-board figures as n/a.
EOF
}

against=""
baseline=true
passes=200000
repeat=3
long=false
ci=false
while (($#)); do
    case "$1" in
    --against) against=${2:?--against needs a revision}; shift 2 ;;
    --no-baseline) baseline=false; shift ;;
    --passes) passes=${2:?--passes needs a number}; shift 2 ;;
    --repeat) repeat=${2:?--repeat needs a number}; shift 2 ;;
    --long) long=true; shift ;;
    --ci) ci=true; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "bench: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done

# shellcheck source=scripts/bench-figures.sh
. scripts/bench-figures.sh

jobs=8
mkdir -p "$PWD/build"
scratch=$(mktemp -d "$PWD/build/bench.XXXXXX")
base_dir=""
cleanup() {
    if [[ -n "$base_dir" ]]; then
        git worktree remove --force "$base_dir" >/dev/null 2>&1 || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# Builds the target image and the two benchmarked programs of the tree at
# $1; the log goes to $2. A program that does not build is left out (n/a).
build_tree() {
    local root=$1 log=$2
    (
        cd "$root"
        cmake --preset target && cmake --build --preset target -j "$jobs"
        cmake --preset host && cmake --build --preset host -j "$jobs" --target bms-sim bms-emu-bench
    ) >"$log" 2>&1 || echo "bench: building $root failed, see $log" >&2
}

roots=("$PWD")
labels=("this tree")
scripts/setup.sh bench >/dev/null
echo "building this tree" >&2
build_tree "$PWD" "$scratch/build-this.log"
if $baseline; then
    if [[ -z "$against" ]]; then
        against=$(git merge-base HEAD main 2>/dev/null || echo main)
    fi
    rev=$(git rev-parse --short "$against^{commit}")
    base_dir="$scratch/baseline"
    echo "building the baseline $rev in $base_dir" >&2
    git worktree add --detach "$base_dir" "$rev" >/dev/null 2>&1
    build_tree "$base_dir" "$scratch/build-baseline.log"
    roots=("$base_dir" "$PWD")
    labels=("baseline $rev" "this tree")
fi

declare -A fig
sim() { echo "${roots[$1]}/build/host/tools/bms-sim"; }
have_sim() { [[ -x "$(sim "$1")" ]]; }

# Wall seconds of one bms-sim run: $1 the tree, $2 null|pipe|frames|vcd.
wall() {
    local bin start end
    bin=$(sim "$1")
    start=$(date +%s%N)
    case "$2" in
    null) "$bin" --fast --passes "$passes" >/dev/null ;;
    pipe) "$bin" --fast --passes "$passes" | cat >/dev/null ;;
    frames) "$bin" --fast --passes "$passes" --frames "$scratch/frames.log" >/dev/null ;;
    vcd) "$bin" --fast --passes "$passes" --vcd "$scratch/run.vcd" >/dev/null ;;
    esac
    end=$(date +%s%N)
    rm -f "$scratch/frames.log" "$scratch/run.vcd"
    awk -v ns="$((end - start))" 'BEGIN { printf "%.6f", ns / 1e9 }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

echo "timing bms-sim ($repeat x $passes passes per case and tree)" >&2
for case in null pipe frames vcd; do
    for ((r = 0; r < repeat; r++)); do
        for i in "${!roots[@]}"; do
            if have_sim "$i"; then
                fig[$i.$case]=$(min "${fig[$i.$case]:-}" "$(wall "$i" "$case")")
            fi
        done
    done
done
for i in "${!roots[@]}"; do
    if have_sim "$i"; then
        fig[$i.sim_null]=$(awk -v p="$passes" -v t="${fig[$i.null]}" 'BEGIN { printf "%.0f", p / t }')
        fig[$i.sim_pipe]=$(awk -v p="$passes" -v t="${fig[$i.pipe]}" 'BEGIN { printf "%.0f", p / t }')
        fig[$i.cost_frames]=$(awk -v a="${fig[$i.frames]}" -v b="${fig[$i.null]}" 'BEGIN { printf "%.2fx", a / b }')
        fig[$i.cost_vcd]=$(awk -v a="${fig[$i.vcd]}" -v b="${fig[$i.null]}" 'BEGIN { printf "%.2fx", a / b }')
    fi
done
if $baseline && have_sim 0 && have_sim 1; then
    fig[1.sim_gain]=$(awk -v a="${fig[1.sim_null]}" -v b="${fig[0.sim_null]}" 'BEGIN { printf "%.2fx", a / b }')
fi

if command -v valgrind >/dev/null; then
    echo "counting instructions (callgrind)" >&2
    # refs BIN PASSES [VALGRIND OPTIONS --] [BMS-SIM OPTIONS]: the
    # instructions counted in a run.
    refs() {
        local bin=$1 n=$2 tool=()
        shift 2
        if [[ " $* " == *" -- "* ]]; then
            while [[ $1 != -- ]]; do
                tool+=("$1")
                shift
            done
            shift
        fi
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "${tool[@]}" "$bin" --fast --passes "$n" "$@" \
            2>&1 >/dev/null | awk '/refs:/ { gsub(",", "", $NF); print $NF }'
    }
    # per_pass BIN [...]: instructions per pass, 2000 passes less 1000.
    per_pass() {
        local small large
        small=$(refs "$1" 1000 "${@:2}")
        large=$(refs "$1" 2000 "${@:2}")
        echo $(((large - small) / 1000))
    }
    # The device model's entry points: what the line and the wake pin call
    # and the events it scheduled (callgrind counts from entry to return).
    device=(--toggle-collect='device::Pl455Model::byteFromMcu(*' --toggle-collect='device::Pl455Model::txHeldLow(*'
        --toggle-collect='device::Pl455Model::wakeLine(*' --toggle-collect='*emplace<device::*_FUN*' --)
    for i in "${!roots[@]}"; do
        if have_sim "$i"; then
            fig[$i.instructions]=$(per_pass "$(sim "$i")")
            frames=$(per_pass "$(sim "$i")" --frames "$scratch/frames.log")
            rm -f "$scratch/frames.log"
            fig[$i.frames_instructions]=$(awk -v a="$frames" -v b="${fig[$i.instructions]}" \
                'BEGIN { printf "%.3fx (%d)", a / b, a }')
            dev=$(per_pass "$(sim "$i")" "${device[@]}")
            if ((dev > 0)); then
                fig[$i.device]=$(awk -v a="$dev" -v b="${fig[$i.instructions]}" \
                    'BEGIN { printf "%d (%.1f %%)", a, 100 * a / b }')
            fi
        fi
    done
fi

echo "measuring memory" >&2
rss_passes=(100000 1000000)
if $long; then
    rss_passes+=(10000000)
fi
for n in "${rss_passes[@]}"; do
    for i in "${!roots[@]}"; do
        if have_sim "$i"; then
            kb=$({ /usr/bin/time -f %M "$(sim "$i")" --fast --passes "$n" >/dev/null; } 2>&1 | tail -1)
            fig[$i.rss_$n]="$kb KiB"
        fi
    done
done

# figure TREE NAME: the key of figure NAME of a tree in fig[]; a budget
# (budget.*) is the table's, one for both trees.
figure() { if [[ $2 == budget.* ]]; then echo "$2"; else echo "$1.$2"; fi; }

# take FIGURE KEY [UNIT]: fig[FIGURE] is the value of KEY in the key=value
# lines on standard input, with its unit; without the key it stays n/a.
take() {
    local value
    value=$(kv_value "$2")
    if [[ -n "$value" ]]; then
        fig[$1]="$value${3:+ $3}"
    fi
}

# The image checks of this tree measure every tree's image alike; a failed
# check still gives its figures, and says what failed on standard error.
checks=$PWD/tests/target
echo "running bms-emu-bench and the image checks" >&2
for i in "${!roots[@]}"; do
    root=${roots[$i]}
    bench=$root/build/host/tools/bms-emu-bench
    image=$root/build/target/bms-target.elf
    if [[ -x "$bench" && -f "$image" ]]; then
        if out=$("$bench" "$image" --seconds 60 --kv); then
            for name in "${!BENCH_EMU_FIGURES[@]}"; do
                take "$i.$name" "${BENCH_EMU_FIGURES[$name]}" <<<"$out"
            done
            if [[ -n "${fig[$i.emu_executed]:-}" ]]; then
                fig[$i.emu_executed]=$(awk -v hz="${fig[$i.emu_executed]}" 'BEGIN { printf "%.1f million", hz / 1e6 }')
            fi
        else
            echo "bench: bms-emu-bench of ${labels[$i]} failed (one without --kv is older than it): n/a" >&2
        fi
        if out=$("$bench" "$image" --seconds 600 --scenario "$root/examples/faults.json" --kv); then
            take "$i.emu_faults" "${BENCH_EMU_FIGURES[emu_default]}" <<<"$out"
        fi
    fi
    if [[ -f "$image" ]]; then
        out=$(bash "$checks/check_image.sh" --kv "$image" || true)
        for name in "${!BENCH_IMAGE_FIGURES[@]}"; do
            take "$(figure "$i" "$name")" "${BENCH_IMAGE_FIGURES[$name]}" B <<<"$out"
        done
        out=$(python3 "$checks/check_image_stack.py" --kv "$image" "$root/build/target/bms-target.map" || true)
        for name in "${!BENCH_STACK_FIGURES[@]}"; do
            take "$(figure "$i" "$name")" "${BENCH_STACK_FIGURES[$name]}" B <<<"$out"
        done
    fi
done

if $ci; then
    for i in "${!roots[@]}"; do
        clone="$scratch/ci-$i"
        commit=$(git -C "${roots[$i]}" rev-parse HEAD)
        echo "timing the test command of ${labels[$i]} ($commit) on two cores" >&2
        git clone -q --no-hardlinks "$PWD" "$clone" && git -C "$clone" checkout -q "$commit"
        start=$(date +%s)
        if (cd "$clone" && taskset -c 0,1 bash .ci/run) >"$scratch/ci-$i.log" 2>&1; then
            fig[$i.ci]="$(($(date +%s) - start)) s"
        else
            fig[$i.ci]="failed ($(($(date +%s) - start)) s)"
            echo "bench: the test command of ${labels[$i]} failed, see $scratch/ci-$i.log (removed at the end)" >&2
        fi
        rm -rf "$clone"
    done
fi

rows=(
    "sim_null|bms-sim --fast, stdout to /dev/null (passes/s)|>= 500000"
    "sim_gain|bms-sim --fast to /dev/null, over the baseline's|>= 1.5x"
    "sim_pipe|bms-sim --fast, stdout to a pipe (passes/s)|>= 300000"
    "cost_frames|cost of --frames|<= 1.3x"
    "cost_vcd|cost of --vcd|<= 2x"
    "instructions|bms-sim instructions per pass (callgrind)|<= 12000"
    "frames_instructions|bms-sim --frames instructions over a plain run's (per pass)|<= 1.15x"
    "device|the device model's instructions per pass (share of the plain run's)|"
)
for n in "${rss_passes[@]}"; do
    rows+=("rss_$n|bms-sim maximum resident set size, $n passes|flat")
done
rows+=(
    "emu_default|bms-emu, default run (virtual s per wall s)|>= 1000"
    "emu_faults|bms-emu, examples/faults.json (virtual s per wall s)|>= 200"
    "emu_executed|bms-emu, default run (cycles run per wall s)|"
    "flash|image flash|${fig[budget.flash]:+<= ${fig[budget.flash]}}"
    "ram|image static RAM|${fig[budget.ram]:+<= ${fig[budget.ram]}}"
    "stack|image worst-case stack (computed)|${fig[budget.stack]:+<= ${fig[budget.stack]}}"
    "cycles|cycles per pass outside delays and idle polling loops|<= 9000"
    "crc|CRC16 on the 39-byte answer (cycles per call)|"
    "cell|getCellVoltage (cycles per call)|"
    "ci|test command on two cores (taskset -c 0,1 bash .ci/run, fresh clone; --ci)|<= 600 s"
)

echo
echo "$passes passes per timed bms-sim run, best of $repeat; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
header="| figure | target |"
rule="|---|---|"
for label in "${labels[@]}"; do
    header+=" $label |"
    rule+="---|"
done
echo "$header"
echo "$rule"
for row in "${rows[@]}"; do
    IFS='|' read -r key name target <<<"$row"
    line="| $name | $target |"
    for i in "${!roots[@]}"; do
        line+=" ${fig[$i.$key]:-n/a} |"
    done
    echo "$line"
done
