#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs bms-target-lines on the emulated board: the image's own
# getCellVoltage, soft-float routines and formatter print the line of every
# single-sample count 0-65535, which must equal, byte for byte, the exact
# lines of the host's reference.
#
# Usage: run_pack_lines.sh BMS_EMU LINES_IMAGE REFERENCE_TOOL

set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 BMS_EMU LINES_IMAGE REFERENCE_TOOL" >&2
    exit 2
fi
emu=$1
image=$2
reference=$3
if [ ! -f "$image" ]; then
    echo "FAIL: $image is missing: build the target image first (cmake --build --preset target)"
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$reference" >"$work/want"
if ! "$emu" --fast --passes 65536 "$image" >"$work/got" 2>"$work/err"; then
    echo "FAIL: bms-emu stopped: $(head -n 3 "$work/err")"
    exit 1
fi
lines=$(wc -l <"$work/got")
if cmp -s "$work/want" "$work/got"; then
    echo "ok:   the image printed all $lines lines as the exact values"
    exit 0
fi
echo "FAIL: the image's lines differ from the exact values ($lines lines printed); first differences:"
diff "$work/want" "$work/got" | head -n 10
exit 1
