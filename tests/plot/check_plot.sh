#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/plot.sh on a small report: a PNG of the requested size comes out,
# and what is not a report is refused with one line and status 2.
#   check_plot.sh PLOT_SCRIPT REPORT
set -euo pipefail
plot=$1 report=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_plot: $*" >&2; exit 1; }

"$plot" "$report" "$work/out.png" 800 450 || fail "the plot failed"
# PNG signature, then the IHDR chunk: width and height as 32-bit big-endian.
[[ $(od -An -tx1 -N8 "$work/out.png" | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "not a PNG"
[[ $(od -An -tx1 -j12 -N4 "$work/out.png" | tr -d ' \n') == 49484452 ]] || fail "no IHDR chunk first"
size=$(od -An -tu4 --endian=big -j16 -N8 "$work/out.png" | xargs)
[[ $size == "800 450" ]] || fail "size is $size, not 800 450"
[[ $(stat -c %s "$work/out.png") -gt 10000 ]] || fail "the picture is nearly empty"

# Refusals: one line on stderr, status 2, no output file left behind.
printf 'a,b\n1,2\n' >"$work/other.csv"
head -n 1 "$report" >"$work/header-only.csv"
for bad in "$work/missing.csv" "$work/other.csv" "$work/header-only.csv"; do
    set +e
    "$plot" "$bad" "$work/bad.png" 2>"$work/err"
    status=$?
    set -e
    [[ $status -eq 2 ]] || fail "$(basename "$bad"): status $status, not 2"
    [[ $(wc -l <"$work/err") -eq 1 ]] || fail "$(basename "$bad"): not one line: $(cat "$work/err")"
    [[ ! -e $work/bad.png ]] || fail "$(basename "$bad"): left a picture"
done
echo "plot: PNG 800 x 450 from the report; 3 refusals"
