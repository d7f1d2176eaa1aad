#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Draws a run report (--report FILE of bms-sim or bms-emu: CSV, or JSON
# Lines for a name ending in .jsonl) as a PNG: the pack voltage and the
# eight cells over virtual time, the passes that took no fresh answer
# marked, and the wait's time limit on a second axis; for a run with a
# pack of cells also the pack's current and the cells' state of charge.
#   scripts/plot.sh REPORT OUT.png [WIDTH HEIGHT]   (default 1200 x 700, with a pack 1200 x 1100)
# Needs gnuplot and python3 (Debian gnuplot-nox, python3; scripts/setup.sh all).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# plot.gp and plot_report.py: beside this script; an installation (bms-plot)
# points this line at its data folder, relative to the installed script.
helpers=$here
usage() { echo "usage: scripts/plot.sh REPORT OUT.png [WIDTH HEIGHT]" >&2; exit 2; }
fail() { echo "plot: $*" >&2; exit 2; }
case "${1:-}" in -h | --help) sed -n '3,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
[[ $# -eq 2 || $# -eq 4 ]] || usage
report=$1 out=$2 width=${3:-1200} height=${4:-}
[[ $width =~ ^[1-9][0-9]{1,4}$ && ( -z $height || $height =~ ^[1-9][0-9]{1,4}$ ) ]] ||
    fail "size must be whole numbers of pixels"
# The picture's format follows the name, as the runners' outputs do; only
# PNG is drawn, so any other name would hold something else than it says.
shopt -s nocasematch
[[ $out == *.png ]] || fail "$out: the picture is a PNG, so its name must end in .png"
shopt -u nocasematch
for tool in gnuplot python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing; install it with: apt-get install ${tool/gnuplot/gnuplot-nox}"
done
[[ -r $report && -f $report ]] || fail "cannot read $report"
[[ ! -d $out ]] || fail "$out is a folder"
outdir=$(dirname -- "$out")
[[ -d $outdir && -w $outdir ]] || fail "cannot write $out: no folder $outdir to write in"

# Everything is drawn in a folder of its own beside the picture, under
# names made here (absolute, so that gnuplot takes none of them for a
# command), and only a finished PNG is moved into place: a failed plot
# never leaves a half-written file, and the picture gets the mode the
# umask gives, as any file the caller writes.
work=$(mktemp -d "$(cd -- "$outdir" && pwd -P)/.plot.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
python3 "$helpers/plot_report.py" "$report" "$work/report.csv"
# The cells of a pack: its state-of-charge columns (none without a pack).
cells=$(head -n 1 "$work/report.csv" | tr ',' '\n' | grep -c '^soc' || true)
[[ -n $height ]] || height=$((cells > 0 ? 1100 : 700))
if ! gnuplot -c "$helpers/plot.gp" "$work/report.csv" "$work/plot.png" "$width" "$height" "${report##*/}" "$cells"; then
    echo "plot: gnuplot failed to draw $report" >&2
    exit 1
fi
# gnuplot reports some failures only as warnings: the picture must be there.
[[ -s $work/plot.png && $(od -An -tx1 -N8 "$work/plot.png" | tr -d ' \n') == 89504e470d0a1a0a ]] || {
    echo "plot: gnuplot wrote no picture for $report" >&2
    exit 1
}
mv -f -- "$work/plot.png" "$out"
