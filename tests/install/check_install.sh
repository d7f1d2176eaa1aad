#!/usr/bin/env bash
# Installs the host build into a temporary prefix and runs what it put there:
# each runner for a short unpaced run (its output must equal the built
# program's), bms-sim on an installed example, bms-emu on the installed
# target image, the manual pages through man, and the installed sigrok
# decoders on a waveform.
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
want=(bin/bms-sim share/man/man1/bms-sim.1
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
fi
echo "installed into a temporary prefix; the installed tools, pages and decoders work"
