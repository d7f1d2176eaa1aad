#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Shows that check-layers.sh fails when code of a board layer ends the
# process, and only then: on a copy of the folders it reads, each case adds
# one source file and expects the check's status (1 with the file named, or
# 0). Comments, string literals, names that merely contain "exit" and the
# runners' own folder (tools/) are not findings.
#
# Usage: check_layers_ends.sh SOURCE_DIR

set -u

if [ $# -ne 1 ] || [ ! -x "$1/scripts/check-layers.sh" ]; then
    echo "usage: $0 SOURCE_DIR (the tree with scripts/check-layers.sh)" >&2
    exit 2
fi
src=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A fresh copy of what the check reads, without anything a case added.
fresh() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/scripts" "$work/tree/kit" "$work/tree/tools"
    cp "$src/scripts/check-layers.sh" "$work/tree/scripts/"
    cp -r "$src/firmware" "$src/sim" "$src/emu" "$src/device" "$work/tree/"
    cp -r "$src/kit/host" "$work/tree/kit/"
}

fresh
if ! out=$("$work/tree/scripts/check-layers.sh" 2>&1); then
    echo "FAIL: the check fails on the tree as it is:"
    echo "$out"
    exit 1
fi

# expect STATUS FILE TEXT: with FILE (under the copy) holding TEXT, the
# check exits with STATUS; a failure names FILE.
expect() {
    local want=$1 file=$2 text=$3 out rc
    fresh
    mkdir -p "$(dirname "$work/tree/$file")"
    printf '%s\n' "$text" >"$work/tree/$file"
    out=$("$work/tree/scripts/check-layers.sh" 2>&1)
    rc=$?
    if [ "$rc" -ne "$want" ]; then
        echo "FAIL: $file with '$text': status $rc, expected $want"
        echo "$out"
        failures=$((failures + 1))
    elif [ "$want" -ne 0 ] && ! grep -q "the process ends in $file:" <<<"$out"; then
        echo "FAIL: $file with '$text': the finding does not name the file:"
        echo "$out"
        failures=$((failures + 1))
    else
        echo "ok: $file with '$text': status $rc"
    fi
}

# Calls that end the process, in each folder the check covers.
expect 1 sim/source/ender.cpp 'void f() { std::exit(1); }'
expect 1 kit/host/source/ender.cpp 'void f() { std::_Exit(2); }'
expect 1 device/source/ender.cpp 'void f() { abort(); }'
expect 1 emu/source/ender.cpp 'void f() { quick_exit (3); }'
expect 1 emu/include/emu/ender.h 'inline void f() { _exit(4); }'
expect 1 sim/source/ender.cpp 'void f() { std::terminate(); }'
expect 1 device/source/ender.c 'void f(void) { exit(0); }'
# What only looks like one.
expect 0 sim/source/quiet.cpp '// the old board called std::exit(1) here'
expect 0 sim/source/quiet.cpp $'/* a block comment:\n   abort();\n */ int x;'
expect 0 device/source/quiet.cpp 'const char *text = "std::_Exit(1)";'
expect 0 emu/source/quiet.cpp 'int exitStatus(int s) { return s; } int on_exit(int); int y = exitStatus(1);'
# The process is the runners': tools/ may end it.
expect 0 tools/bms-sim/main.cpp 'int main() { std::exit(0); }'

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "all cases passed"
