#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs bms-target-painted (the image with its stacks painted at reset) on
# the emulated board, the default run and the fault scenario (timeouts,
# noise, late answers), and compares the deepest stack use it reports with
# the worst case check_image_stack.py computes for the image: the measured
# use of each stack must not exceed the computed one. Prints both.
#
# Usage: run_painted_stack.sh BMS_EMU TARGET_BUILD_DIR FAULTS_SCENARIO

set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 BMS_EMU TARGET_BUILD_DIR FAULTS_SCENARIO" >&2
    exit 2
fi
emu=$1
build=$2
scenario=$3
here=$(dirname "$0")
for f in bms-target-painted.elf bms-target.elf bms-target.map; do
    if [ ! -f "$build/$f" ]; then
        echo "FAIL: $build/$f is missing: build the target image first (cmake --build --preset target)"
        exit 1
    fi
done

computed=$(python3 "$here/check_image_stack.py" "$build/bms-target.elf" "$build/bms-target.map")
sys_computed=$(sed -n 's/^stack: system stack \([0-9]*\) bytes.*/\1/p' <<<"$computed")
irq_computed=$(sed -n 's/^stack: IRQ stack \([0-9]*\) bytes.*/\1/p' <<<"$computed")
if [ -z "$sys_computed" ] || [ -z "$irq_computed" ]; then
    echo "FAIL: no computed worst case for the image"
    echo "$computed"
    exit 1
fi

failures=0
for run in "default:--passes 5" "faults:--passes 24 --scenario $scenario"; do
    name=${run%%:*}
    # shellcheck disable=SC2086
    out=$("$emu" --fast ${run#*:} "$build/bms-target-painted.elf" 2>&1)
    last=$(grep '^stack painted:' <<<"$out" | tail -n 1)
    sys=$(sed -n 's/^stack painted: system \([0-9]*\) bytes, IRQ \([0-9]*\) bytes$/\1/p' <<<"$last")
    irq=$(sed -n 's/^stack painted: system \([0-9]*\) bytes, IRQ \([0-9]*\) bytes$/\2/p' <<<"$last")
    if [ -z "$sys" ] || [ -z "$irq" ]; then
        echo "FAIL: $name run: no stack report from the painted image"
        sed 's/^/      /' <<<"$out" | head -n 5
        failures=$((failures + 1))
        continue
    fi
    echo "stack: $name run, painted: system $sys bytes, IRQ $irq bytes; computed: system $sys_computed, IRQ $irq_computed"
    if [ "$sys" -gt 0 ] && [ "$sys" -le "$sys_computed" ] && [ "$irq" -gt 0 ] && [ "$irq" -le "$irq_computed" ]; then
        echo "ok:   $name run: each stack's measured use within its computed worst case"
    else
        echo "FAIL: $name run: measured use outside (0, computed worst case]"
        failures=$((failures + 1))
    fi
done
exit $((failures != 0))
