# SPDX-License-Identifier: Apache-2.0
# Draws a run report as a PNG; scripts/plot.sh runs it as
#   gnuplot -c plot.gp DATA.csv OUT.png WIDTH HEIGHT TITLE CELLS
# with DATA.csv the report's columns as plot_report.py writes them (every
# field a number or NaN, a header of column names) and CELLS the number of
# the pack's state-of-charge columns (0: no pack, two panels; else two
# more: the pack's current and the cells' state of charge). The arguments are
# only ever used as values (file names, a size, a title), never pasted
# into a command, and plot.sh hands over absolute paths of its own, so
# that no name can start with a character gnuplot treats specially
# ("<" and "|" run a command, "-" is the script itself).

# gnuplot -c plot.gp --help: how to run it; any other call without the
# five or six arguments: one line and status 2.
if (ARGC == 1 && ARG1 eq "--help") {
    set print "-"
    print "Draws a run report's columns as a PNG; scripts/plot.sh runs it as"
    print "  gnuplot -c scripts/plot.gp DATA.csv OUT.png WIDTH HEIGHT TITLE [CELLS]"
    print "DATA.csv: the columns scripts/plot_report.py writes from a report; OUT.png:"
    print "the picture, WIDTH x HEIGHT pixels; TITLE: the report's name, shown on top;"
    print "CELLS: the pack's state-of-charge columns (0 or left out: no pack panels)."
    exit
}
if (ARGC != 5 && ARGC != 6) {
    print "plot.gp: usage: gnuplot -c scripts/plot.gp DATA.csv OUT.png WIDTH HEIGHT TITLE [CELLS] (--help explains)"
    exit status 2
}

data = ARG1
width = int(ARG3 + 0)
height = int(ARG4 + 0)
cells = ARGC == 6 ? int(ARG6 + 0) : 0

# One terminal and one named font (Debian fonts-dejavu-core), so that a
# report draws to the same bytes on every run.
set terminal pngcairo size width, height font "DejaVu Sans,10"
set output ARG2
set datafile separator ","
set datafile columnheaders
set multiplot layout (cells > 0 ? 4 : 2),1 title "Run report: ".ARG5 noenhanced
set lmargin 10
set rmargin 24
set key outside right top noenhanced
set grid
t(x) = x / 1e6

# Upper panel: the printed pack voltage, the passes without a fresh
# answer, and the wait's time limit on the second axis.
set ylabel "pack voltage (V)"
set y2label "wait limit (ms)"
set ytics nomirror
set y2tics
stats data using (column("limit_us") / 1000) name "LIMIT" nooutput
set y2range [0:LIMIT_max * 1.25]
set offsets 0, 0, graph 0.1, graph 0.1
set format x ""
plot data using (t(column("request_us"))):(column("value")) with steps lw 2 lc rgb "black" title "pack (printed)", \
     data using (t(column("request_us"))):(column("fresh") == 0 ? column("value") : NaN) with points pt 2 ps 1.5 lw 2 lc rgb "red" title "no fresh answer", \
     data using (t(column("request_us"))):(column("limit_us") / 1000) with steps lw 1.5 lc rgb "gray40" dt 2 title "wait limit" axes x1y2

# Second panel: the eight cells as the device sent them.
unset y2label
unset y2tics
set ytics mirror
if (cells == 0) {
    set format x "%g"
    set xlabel "virtual time of the sampling request (s)"
}
set ylabel "cell voltage (V)"
# Cells that read the same on every pass are one line with one key entry
# naming them all ("cells 1-8" for eight equal cells), so that the key
# lists only what the panel shows. Two cells are the same when they have
# values on as many passes and no pass where both have one differs.
v(i) = sprintf("v%d", i)
array first[8]
array names[8]
groups = 0
do for [i=1:8] {
    stats data using (column(v(i))) name "A" nooutput
    joined = 0
    do for [g=1:groups] {
        if (!joined) {
            stats data using (column(v(first[g]))) name "B" nooutput
            stats data using (abs(column(v(i)) - column(v(first[g])))) name "D" nooutput
            if (A_records == B_records && (!exists("D_max") || D_max == 0)) {
                joined = g
            }
            undefine D_max
        }
    }
    if (joined) {
        names[joined] = names[joined].sprintf(", %d", i)
    } else {
        groups = groups + 1
        first[groups] = i
        names[groups] = sprintf("%d", i)
    }
}
# "1, 2, 3" reads as "cells 1-3" when the cells run on without a gap.
label(g) = (strstrt(names[g], ",") == 0) ? "cell ".names[g] : \
           (names[g] eq run(first[g], words(names[g]))) ? sprintf("cells %d-%d", first[g], first[g] + words(names[g]) - 1) : "cells ".names[g]
run(a, n) = (n == 1) ? sprintf("%d", a) : run(a, n - 1).sprintf(", %d", a + n - 1)
plot for [g=1:groups] data using (t(column("request_us"))):(column(v(first[g]))) with linespoints pt 7 ps 0.4 lc g title label(g)

# With a pack: its current at each pass's conversion, then each cell's
# state of charge.
if (cells > 0) {
    set ylabel "pack current (A, discharge +)"
    # A constant current gets a range around it.
    stats data using (column("pack_a")) name "AMPS" nooutput
    if (AMPS_min == AMPS_max) {
        set yrange [AMPS_min - 1 : AMPS_max + 1]
    }
    plot data using (t(column("request_us"))):(column("pack_a")) with steps lw 2 lc rgb "dark-blue" title "pack current"
    set autoscale y
    set format x "%g"
    set xlabel "virtual time of the sampling request (s)"
    set ylabel "state of charge (%)"
    plot for [i=1:cells] data using (t(column("request_us"))):(100 * column(sprintf("soc%d", i))) with lines lw 1.5 title sprintf("cell %d", i)
}
unset multiplot
unset output
