#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the host build into a temporary prefix and runs what it put there:
# each runner for a short unpaced run (its output must equal the built
# program's), bms-sim on an installed example, bms-emu on the installed
# target image, the manual pages through man (their sections, the paths
# they name, and what they say against what the programs do), bms-plot on
# a report, and the installed sigrok decoders on a waveform.
#   check_install.sh BUILD_DIR BUILT_SIM [BUILT_EMU IMAGE]
# With BUILT_EMU, bms-emu and its page must be installed too; with IMAGE
# (the target build's image, when it exists) the image as well.
set -euo pipefail
if [[ $# -ne 2 && $# -ne 4 ]]; then
    echo "usage: check_install.sh BUILD_DIR BUILT_SIM [BUILT_EMU IMAGE]" >&2
    exit 2
fi
build=$1 built_sim=$2 built_emu=${3:-} image=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }

data=$prefix/share/battery-monitor
decoders=$prefix/share/libsigrokdecode/decoders
want=(bin/bms-sim share/man/man1/bms-sim.1 bin/bms-plot share/man/man1/bms-plot.1 share/man/man5/bms-scenario.5
      share/battery-monitor/plot.gp share/battery-monitor/plot_report.py
      share/battery-monitor/examples/charge.json share/battery-monitor/examples/faults.json
      share/libsigrokdecode/decoders/pl455/__init__.py share/libsigrokdecode/decoders/pl455/pd.py
      share/libsigrokdecode/decoders/pl455_lines/__init__.py share/libsigrokdecode/decoders/pl455_lines/pd.py)
if [[ -n $built_emu ]]; then
    want+=(bin/bms-emu share/man/man1/bms-emu.1)
    [[ -f $image ]] && want+=(share/battery-monitor/bms-target.elf)
fi
for f in "${want[@]}"; do
    [[ -f $prefix/$f ]] || fail "$f is not installed"
done
for f in "$prefix"/bin/*; do
    [[ -x $f ]] || fail "${f#"$prefix"/} is not executable"
    [[ $(head -c4 "$f") == $'\x7fELF' ]] || continue  # bms-plot is a script
    if readelf -d "$f" | grep -E 'RPATH|RUNPATH' | grep -qF "$build"; then
        fail "${f#"$prefix"/} still looks for libraries in the build tree"
    fi
done

# The installed runners, from the prefix, against the built ones.
same_output() {
    local what=$1
    shift
    "$@" >"$work/installed.out" || fail "$what: exit status $?"
    [[ -s $work/installed.out ]] || fail "$what printed nothing"
    cmp -s "$work/installed.out" "$work/built.out" ||
        { diff "$work/built.out" "$work/installed.out" >&2 || true; fail "$what differs from the built program"; }
}
"$built_sim" --fast --passes 3 >"$work/built.out"
same_output "installed bms-sim" "$prefix/bin/bms-sim" --fast --passes 3
"$built_sim" --fast --passes 4 --scenario "${BMS_SOURCE_EXAMPLES:?}/charge.json" >"$work/built.out"
same_output "installed bms-sim on the installed example" \
    "$prefix/bin/bms-sim" --fast --passes 4 --scenario "$data/examples/charge.json"
if [[ -n $built_emu && ! -f $image ]]; then
    echo "no target image at $image: the installed bms-emu is not run"
elif [[ -n $built_emu ]]; then
    # The emulated board prints what the virtual one does.
    "$built_sim" --fast --passes 2 >"$work/built.out"
    same_output "installed bms-emu on the installed image" \
        "$prefix/bin/bms-emu" "$data/bms-target.elf" --fast --passes 2
fi

# The manual pages: by file, and by name from the prefix's man folder.
for tool in bms-sim ${built_emu:+bms-emu}; do
    page=$prefix/share/man/man1/$tool.1
    MANWIDTH=200 man -l "$page" >"$work/page.txt" 2>"$work/page.err" || fail "man -l $tool.1 failed"
    [[ -s $work/page.err ]] && { cat "$work/page.err" >&2; fail "man -l $tool.1 complained"; }
    grep -q "^NAME" "$work/page.txt" || fail "$tool.1 has no NAME section"
    grep -q "$tool - run the battery monitor" "$work/page.txt" || fail "$tool.1 has no summary"
    grep -q -- "--scenario" "$work/page.txt" || fail "$tool.1 lacks the options"
    grep -q "$tool ${BMS_VERSION:?}" "$work/page.txt" || fail "$tool.1 does not carry version $BMS_VERSION"
    MANWIDTH=200 man -M "$prefix/share/man" "$tool" | cmp -s - "$work/page.txt" ||
        fail "man -M PREFIX/share/man $tool does not show the installed page"
done

# Every page, as man shows it at a fixed width: the sections a packager's
# page has, the paths of this installation (never the configured prefix,
# /usr/local) and each of them there.
page_text() { MANWIDTH=100 man -l "$1" 2>"$work/page.err" && [[ ! -s $work/page.err ]]; }
# The lines of a section, without its heading: from "NAME" to the next
# heading.
section() { awk -v s="$1" '/^[A-Z]/ { on = ($0 == s); next } on' "$2"; }
pages=(man1/bms-sim.1 man1/bms-plot.1 man5/bms-scenario.5 ${built_emu:+man1/bms-emu.1})
for p in "${pages[@]}"; do
    page_text "$prefix/share/man/$p" >"$work/page.txt" || { cat "$work/page.err" >&2; fail "man -l $p failed or complained"; }
    sections=(NAME SYNOPSIS DESCRIPTION FILES EXAMPLES "SEE ALSO")
    [[ $p == man1/* ]] && sections+=(OPTIONS "EXIT STATUS" ENVIRONMENT)
    for s in "${sections[@]}"; do
        grep -qx "$s" "$work/page.txt" || fail "$p has no $s section"
        [[ -n $(section "$s" "$work/page.txt" | tr -d ' \n') ]] || fail "$p: the $s section is empty"
    done
    section FILES "$work/page.txt" | grep -qF "$prefix/share/" || fail "$p: FILES does not name the installed paths"
    section EXAMPLES "$work/page.txt" | grep -qF "$prefix/share/" || fail "$p: EXAMPLES does not use the installed paths"
    ! grep -q /usr/local/share/battery-monitor "$work/page.txt" || fail "$p names the configured prefix, not the installed one"
    grep -oE "$prefix/[^ ,;:)]*" "$work/page.txt" | sed 's/\.$//' | sort -u >"$work/paths.txt"
    while read -r path; do
        [[ $path == */bms-target.elf && ! -f $image ]] && continue
        [[ -e $path ]] || fail "$p names $path, which is not installed"
    done <"$work/paths.txt"
done

# The runners' options: each that --help lists is in the page with the name
# of its value, and none with a parser's type for a name.
for tool in bms-sim ${built_emu:+bms-emu}; do
    page_text "$prefix/share/man/man1/$tool.1" >"$work/page.txt"
    section OPTIONS "$work/page.txt" >"$work/options.txt"
    "$prefix/bin/$tool" --help | grep -oE '^  (-h,)?--[a-z-]+( [^ ]+)?' | sed 's/^ *//' >"$work/help-options.txt"
    [[ $(wc -l <"$work/help-options.txt") -ge 10 ]] || fail "$tool --help lists too few options to compare"
    while read -r opt; do
        # The option starts a line, alone or before its text (a short one).
        awk -v o="$opt" '{ sub(/^ +/, "") } index($0, o) == 1 && (length($0) == length(o) ||
            substr($0, length(o) + 1, 1) == " ") { found = 1 } END { exit !found }' "$work/options.txt" ||
            fail "$tool.1 does not list '$opt' as --help does"
    done <"$work/help-options.txt"
    ! grep -qE '\b(TEXT|UINT|INT|FLOAT)\b|\[[0-9]+ - [0-9]+\]' "$work/options.txt" ||
        fail "$tool.1 shows a parser's type where a value's name belongs"
done
page_text "$prefix/share/man/man1/bms-sim.1" >"$work/page.txt"
grep -qE '^ +--faults RATE\[:SEED\[:KINDS\]\]$' "$work/page.txt" || fail "bms-sim.1: --faults without RATE[:SEED[:KINDS]]"
grep -qE '^ +--report FILE$' "$work/page.txt" || fail "bms-sim.1: --report without FILE"
if [[ -n $built_emu ]]; then
    page_text "$prefix/share/man/man1/bms-emu.1" | grep -qE '^ +--gdb PORT$' || fail "bms-emu.1: --gdb without PORT"
fi

# The report's columns in bms-sim(1), in the order of a report's header.
"$prefix/bin/bms-sim" --fast --passes 1 --report "$work/columns.csv" >/dev/null
# The tags of the list after "in this order:": a name alone or before its
# text (c1 ... c18 for the samples).
section "RUN REPORT" "$work/page.txt" | sed '1,/in this order:$/d' |
    grep -oE '^       [a-z_0-9]+( \.\.\. [a-z0-9]+)?( {2,}|$)' | awk '{ print $1 }' >"$work/page-columns.txt"
sed -i -E 's/^(c|v)1$/&-18/' "$work/page-columns.txt"
while read -r c; do
    if [[ $c == [cv]1-18 ]]; then seq -f "${c:0:1}%g" 1 18; else echo "$c"; fi
done <"$work/page-columns.txt" | paste -sd, >"$work/page-header.txt"
head -1 "$work/columns.csv" | cmp -s - "$work/page-header.txt" ||
    fail "bms-sim.1's report columns ($(cat "$work/page-header.txt")) are not a report's ($(head -1 "$work/columns.csv"))"

# bms-scenario(5): every fault the reader knows is described, and its
# example is a scenario the installed bms-sim runs.
page_text "$prefix/share/man/man5/bms-scenario.5" >"$work/page.txt"
echo '{"passes": [{"fault": "?"}]}' >"$work/unknown.json"
known=$("$prefix/bin/bms-sim" --fast --passes 1 --scenario "$work/unknown.json" 2>&1 >/dev/null || true)
known=$(sed -n 's/.*unknown fault .* (\(.*\))$/\1/p' <<<"$known")
[[ $known == "none, "* ]] || fail "bms-sim does not list the faults it knows: '$known'"
for f in ${known//,/ }; do
    grep -qE "^       $f( |$)" "$work/page.txt" || fail "bms-scenario.5 does not describe the fault $f"
done
section EXAMPLES "$work/page.txt" | sed -n '/^       {$/,/^       }$/p' >"$work/example.json"
[[ -s $work/example.json ]] || fail "bms-scenario.5 has no example scenario"
"$prefix/bin/bms-sim" --fast --passes 10 --scenario "$work/example.json" --report "$work/example.csv" >/dev/null ||
    fail "the example of bms-scenario.5 is no scenario"
cut -d, -f3 "$work/example.csv" | sed -n 3,6p | paste -sd, | grep -qx 'no-answer,corrupt,none,late' ||
    fail "the example of bms-scenario.5 does not give the faults it says"

# bms-plot: its synopsis is its usage, and it draws a report from the
# prefix, and from the prefix moved elsewhere as a whole.
page_text "$prefix/share/man/man1/bms-plot.1" >"$work/page.txt"
usage=$("$prefix/bin/bms-plot" 2>&1 >/dev/null || true)
[[ $usage == "usage: $(section SYNOPSIS "$work/page.txt" | sed -n '1s/^ *//p')" ]] ||
    fail "bms-plot's usage ('$usage') is not the synopsis of its page"
"$prefix/bin/bms-plot" --help | grep -q "^  bms-plot REPORT" || fail "bms-plot --help does not name itself"
if command -v gnuplot >/dev/null && command -v python3 >/dev/null; then
    "$prefix/bin/bms-sim" --fast --passes 4 --scenario "$data/examples/charge.json" --report "$work/run.jsonl" >/dev/null
    is_png() { [[ $(od -An -tx1 -N8 "$1" | tr -d ' \n') == 89504e470d0a1a0a ]]; }
    "$prefix/bin/bms-plot" "$work/run.jsonl" "$work/run.png" 320 200 && is_png "$work/run.png" ||
        fail "the installed bms-plot does not draw a report"
    mv "$prefix" "$work/moved"
    "$work/moved/bin/bms-plot" "$work/run.jsonl" "$work/moved.png" 320 200 && is_png "$work/moved.png" ||
        fail "bms-plot does not find its helpers once the prefix is moved"
    mv "$work/moved" "$prefix"
else
    echo "gnuplot or python3 missing: the installed bms-plot is not run"
fi

# A packager's staged install: DESTDIR holds the files, the pages name the
# prefix they will be used under.
DESTDIR=$work/stage cmake --install "$build" --prefix /opt/bms >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install with DESTDIR failed"; }
page_text "$work/stage/opt/bms/share/man/man5/bms-scenario.5" | grep -qF /opt/bms/share/battery-monitor/examples/faults.json ||
    fail "a staged install's page does not name the prefix it is made for"

# The installed decoders, found through SIGROKDECODE_DIR, on a waveform of
# the installed bms-sim: the sampling request and a good answer.
if command -v sigrok-cli >/dev/null; then
    "$prefix/bin/bms-sim" --fast --passes 1 --vcd "$work/run.vcd" >/dev/null
    SIGROKDECODE_DIR=$decoders sigrok-cli -i "$work/run.vcd" \
        -P uart:baudrate=250000:tx=link_tx:rx=link_rx,pl455 -A pl455=frames >"$work/decoded.txt"
    grep -q "TX 81 00 02 01 E8 9C: WRITE_SINGLE_RESP, device 0, register 0x02, data 01, check good" \
        "$work/decoded.txt" || fail "the installed pl455 decoder does not show the sampling request"
    grep -q "^pl455-1: RX 23 .*: 36 data bytes, .*, check good$" "$work/decoded.txt" ||
        fail "the installed pl455 decoder does not show the answer"
    for d in pl455 pl455_lines; do
        SIGROKDECODE_DIR=$decoders sigrok-cli -P "$d" --show | grep -qx "License: apache2" ||
            fail "the decoder $d does not declare the project's licence"
    done
fi
echo "installed into a temporary prefix; the installed tools, pages, plot and decoders work"
