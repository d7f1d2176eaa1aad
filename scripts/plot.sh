#!/usr/bin/env bash
# Draws a run report (--report FILE.csv of bms-sim or bms-emu) as a PNG:
# the pack voltage and the eight cells over virtual time, the passes that
# took no fresh answer marked, and the wait's time limit on a second axis.
#   scripts/plot.sh REPORT.csv OUT.png [WIDTH HEIGHT]   (default 1200 x 700)
# Needs gnuplot (Debian gnuplot-nox; scripts/setup.sh all installs it).
set -euo pipefail

usage() { echo "usage: scripts/plot.sh REPORT.csv OUT.png [WIDTH HEIGHT]" >&2; exit 2; }
case "${1:-}" in -h | --help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
[[ $# -eq 2 || $# -eq 4 ]] || usage
report=$1 out=$2 width=${3:-1200} height=${4:-700}
[[ $width =~ ^[1-9][0-9]{1,4}$ && $height =~ ^[1-9][0-9]{1,4}$ ]] || { echo "plot: size must be whole numbers of pixels" >&2; exit 2; }
command -v gnuplot >/dev/null || { echo "plot: gnuplot is missing; install it with: apt-get install gnuplot-nox" >&2; exit 1; }
[[ -r $report && -f $report ]] || { echo "plot: cannot read $report" >&2; exit 2; }

# The columns are found by name, so the check covers what the plot uses.
header=$(head -n 1 "$report")
for column in pass request_us outcome fresh limit_us value v1 v8; do
    [[ ",$header," == *",$column,"* ]] || { echo "plot: $report is not a run report (no column $column)" >&2; exit 2; }
done
[[ $(wc -l <"$report") -ge 2 ]] || { echo "plot: $report has no passes" >&2; exit 2; }

# gnuplot reports its own errors on stderr; a PNG is only kept when it
# finished, so a failed plot never leaves a half-written file.
tmp=$(mktemp "${out}.XXXXXX")
trap 'rm -f "$tmp"' EXIT
gnuplot <<GNUPLOT
set terminal pngcairo size ${width},${height} font ",10"
set output "${tmp}"
set datafile separator ","
set datafile columnheaders
set multiplot layout 2,1 title "Run report: ${report##*/}"
set lmargin 10
set rmargin 24
set key outside right top
set grid
t(x) = x / 1e6

# Upper panel: the printed pack voltage, the passes without a fresh
# answer, and the wait's time limit on the second axis.
set ylabel "pack voltage (V)"
set y2label "wait limit (ms)"
set ytics nomirror
set y2tics
stats "${report}" using (column("limit_us") / 1000) name "LIMIT" nooutput
set y2range [0:LIMIT_max * 1.25]
set offsets 0, 0, graph 0.1, graph 0.1
set format x ""
plot "${report}" using (t(column("request_us"))):(column("value")) with steps lw 2 lc rgb "black" title "pack (printed)", \
     "${report}" using (t(column("request_us"))):(column("fresh") == 0 ? column("value") : NaN) with points pt 2 ps 1.5 lw 2 lc rgb "red" title "no fresh answer", \
     "${report}" using (t(column("request_us"))):(column("limit_us") / 1000) with steps lw 1.5 lc rgb "gray40" dt 2 title "wait limit" axes x1y2

# Lower panel: the eight cells as the device sent them.
unset y2label
unset y2tics
set ytics mirror
set format x "%g"
set xlabel "virtual time of the sampling request (s)"
set ylabel "cell voltage (V)"
plot for [i=1:8] "${report}" using (t(column("request_us"))):(column(sprintf("v%d", i))) with linespoints pt 7 ps 0.4 title sprintf("cell %d", i)
unset multiplot
unset output
GNUPLOT
mv "$tmp" "$out"
trap - EXIT
