# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# The figures scripts/bench.sh takes from the programs' key=value lines, and
# how it reads them. Each program prints those lines with --kv, one figure
# per line, every value a number, on standard output instead of its text:
#   build/host/tools/bms-emu-bench IMAGE --kv [--seconds N] [--scenario FILE]
#   tests/target/check_image.sh --kv IMAGE.elf
#   tests/target/check_image_stack.py --kv IMAGE.elf IMAGE.map
# Sourced by scripts/bench.sh and by the test that the programs print what
# it needs (tests/target/check_bench_figures.sh).
#
#   . scripts/bench-figures.sh      (in bash; run by itself, --help prints this)

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then  # run, not sourced
    [[ $* == --help || $* == -h ]] || { echo "bench-figures.sh: sourced by scripts, not run (--help explains)" >&2; exit 2; }
    sed -n '2,/^$/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 0
fi

# The figures of bench.sh's table (and the budgets of its target column),
# each from its key, by program. The faults run of bms-emu-bench gives the
# figure emu_faults from the key of emu_default.
# shellcheck disable=SC2034  # used where this file is sourced
declare -A BENCH_EMU_FIGURES=(
    [emu_default]=virtual_seconds_per_wall_second
    [emu_executed]=executed_cycles_per_wall_second
    [cycles]=cycles_per_pass_outside_delays_and_polls
    [crc]=crc16_37_bytes_cycles_per_call
    [cell]=get_cell_voltage_cycles_per_call
)
# shellcheck disable=SC2034
declare -A BENCH_IMAGE_FIGURES=([flash]=flash_bytes [ram]=ram_bytes [budget.flash]=flash_budget_bytes
    [budget.ram]=ram_budget_bytes)
# shellcheck disable=SC2034
declare -A BENCH_STACK_FIGURES=([stack]=stack_worst_bytes [budget.stack]=stack_budget_bytes)

# kv_value KEY: the value of KEY in the key=value lines on standard input
# (the last, if given twice); nothing when no line gives it a number.
kv_value() {
    awk -v key="$1" '
        index($0, key "=") == 1 {
            v = substr($0, length(key) + 2)
            if (v ~ /^-?[0-9]+(\.[0-9]+)?$/) value = v
        }
        END { if (value != "") print value }'
}
