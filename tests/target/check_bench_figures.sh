#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The figures scripts/bench.sh reads are there: bms-emu-bench --kv (a run of
# two virtual seconds), check_image.sh --kv and check_image_stack.py --kv on
# the target image print only key=value lines with numbers, every key
# bench.sh takes from them (scripts/bench-figures.sh) among them, and the
# same figures as their text. bench.sh's reader is checked on lines made to
# mislead it. No speed is judged: it depends on the machine.
#
# Usage: check_bench_figures.sh BMS_EMU_BENCH TARGET_BUILD_DIR

set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 BMS_EMU_BENCH TARGET_BUILD_DIR" >&2
    exit 2
fi
bench=$1
build=$2
here=$(dirname "$0")
# shellcheck source=scripts/bench-figures.sh
. "$here/../../scripts/bench-figures.sh"
for f in bms-target.elf bms-target.map; do
    if [ ! -f "$build/$f" ]; then
        echo "FAIL: $build/$f is missing: build the target image first (cmake --build --preset target)"
        exit 1
    fi
done
image=$build/bms-target.elf

failures=0
pass() { echo "ok:   $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# same WHAT A B: two figures are equal (and not empty).
same() {
    if [ -n "$2" ] && [ "$2" = "$3" ]; then pass "$1: $2"; else fail "$1: '$2' and '$3'"; fi
}

# figures PROGRAM OUTPUT KEY...: OUTPUT is key=value lines only, each value
# a number, and gives every KEY.
figures() {
    local program=$1 out=$2 key bad
    shift 2
    bad=$(grep -cvE '^[a-z0-9_]+=-?[0-9]+(\.[0-9]+)?$' <<<"$out")
    if [ -n "$out" ] && [ "$bad" -eq 0 ]; then
        pass "$program: $(wc -l <<<"$out") key=value lines"
    else
        fail "$program: $bad line(s) not key=value with a number"
        sed 's/^/      /' <<<"$out"
    fi
    for key in "$@"; do
        if [ -n "$(kv_value "$key" <<<"$out")" ]; then pass "$program: $key"; else fail "$program: no $key"; fi
    done
}

# --- bms-emu-bench --------------------------------------------------------
out=$("$bench" "$image" --seconds 2 --kv) || fail "bms-emu-bench --kv exits $?"
figures bms-emu-bench "$out" "${BENCH_EMU_FIGURES[@]}" virtual_seconds virtual_cycles executed_cycles
text=$("$bench" "$image" --seconds 2) || fail "bms-emu-bench exits $?"
same "virtual seconds" "$(kv_value virtual_seconds <<<"$out")" 2.000
same "cycles per pass outside delays and polls, as the text says" \
    "$(kv_value cycles_per_pass_outside_delays_and_polls <<<"$out")" \
    "$(sed -n 's/^cycles per pass outside delays and polling loops \([0-9]*\)$/\1/p' <<<"$text")"
same "CRC16 on the answer, as the text says" "$(kv_value crc16_37_bytes_cycles_per_call <<<"$out")" \
    "$(sed -n 's/^CRC16 over 37 bytes *\([0-9]*\) cycles per call.*/\1/p' <<<"$text")"
same "getCellVoltage, as the text says" "$(kv_value get_cell_voltage_cycles_per_call <<<"$out")" \
    "$(sed -n 's/^getCellVoltage *\([0-9]*\) cycles per call.*/\1/p' <<<"$text")"
# The cycles run, of the virtual ones: the same in both runs, and fewer.
read -r run of < <(sed -n 's/^cycles run *\([0-9]*\) of \([0-9]*\) virtual.*/\1 \2/p' <<<"$text")
same "cycles run, as the text says" "$(kv_value executed_cycles <<<"$out")" "${run:-}"
same "virtual cycles, as the text says" "$(kv_value virtual_cycles <<<"$out")" "${of:-}"
if [ "${run:-0}" -gt 0 ] && [ "$run" -lt "${of:-0}" ]; then
    pass "fewer cycles run than virtual ones ($run of $of)"
else
    fail "cycles run '${run:-}' not in (0, virtual '${of:-}')"
fi

# --- the image checks -----------------------------------------------------
out=$(bash "$here/check_image.sh" --kv "$image") || fail "check_image.sh --kv exits $?"
figures check_image.sh "$out" "${BENCH_IMAGE_FIGURES[@]}"
text=$(bash "$here/check_image.sh" "$image")
same "flash, as the text says" "$(kv_value flash_bytes <<<"$out") of $(kv_value flash_budget_bytes <<<"$out")" \
    "$(sed -n 's/^size: flash \([0-9]*\) bytes of \([0-9]*\) .*/\1 of \2/p' <<<"$text")"
same "RAM, as the text says" "$(kv_value ram_bytes <<<"$out") of $(kv_value ram_budget_bytes <<<"$out")" \
    "$(sed -n 's/^size: RAM \([0-9]*\) bytes of \([0-9]*\) .*/\1 of \2/p' <<<"$text")"

out=$(python3 "$here/check_image_stack.py" --kv "$image" "$build/bms-target.map") ||
    fail "check_image_stack.py --kv exits $?"
figures check_image_stack.py "$out" "${BENCH_STACK_FIGURES[@]}" stack_system_bytes stack_irq_bytes
text=$(python3 "$here/check_image_stack.py" "$image" "$build/bms-target.map")
same "stack, as the text says" \
    "$(kv_value stack_worst_bytes <<<"$out") of $(kv_value stack_budget_bytes <<<"$out") (system $(kv_value \
        stack_system_bytes <<<"$out") + IRQ $(kv_value stack_irq_bytes <<<"$out")" \
    "$(sed -n 's/^stack: worst case \([0-9]*\) bytes of \([0-9]*\) \((system [0-9]* + IRQ [0-9]*\);.*/\1 of \2 \3/p' \
        <<<"$text")"

# --- the reader -----------------------------------------------------------
lines=$'passes_total=9\npasses=3\nname=bms-target.elf\nspeed=12.5\nspeed=13.0\nnote=1 2\n x=4'
for c in "passes:3" "passes_total:9" "speed:13.0" "name:" "note:" "x:" "pass:"; do
    same "the reader gives ${c%%:*} as '${c#*:}'" "[$(kv_value "${c%%:*}" <<<"$lines")]" "[${c#*:}]"
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "every figure scripts/bench.sh reads is there"
