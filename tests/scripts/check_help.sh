#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every script under scripts/ (and the campaign script of the emulated
# board's tests) answers --help with its usage on standard output and
# status 0, without doing anything else; an unknown argument gets one line
# on standard error and status 2. The scripts are found, not listed, so a
# new script without --help fails here.
#
#   check_help.sh SOURCE_DIR
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: check_help.sh SOURCE_DIR" >&2; exit 2; }
root=$(cd "$1" && pwd)

# How a script is run, by its suffix.
declare -A runner=([sh]=bash [py]=python3 [gp]="gnuplot -c")
# Scripts that hand every other argument to a program they build first,
# which answers an unknown one itself: only their --help is checked here.
declare -A passes_on=([run.sh]=bms-sim)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
checked=0
fail() { echo "check_help.sh: $*" >&2; failures=$((failures + 1)); }

shopt -s nullglob
scripts=("$root"/scripts/* "$root/tests/emu/compare_random.sh")
[ ${#scripts[@]} -ge 10 ] || { echo "check_help.sh: found only ${#scripts[@]} scripts under $root/scripts" >&2; exit 1; }
for script in "${scripts[@]}"; do
    name=${script##*/}
    suffix=${name##*.}
    if [ -z "${runner[$suffix]:-}" ]; then
        fail "$name: no way known to run a .$suffix script (add its suffix to this test)"
        continue
    fi
    # shellcheck disable=SC2206  # "gnuplot -c" is a command and an option
    run=(${runner[$suffix]})
    checked=$((checked + 1))

    # The synopsis: a line that starts with the script's name (or a path to
    # it), after "usage:" or the command that runs it, if any.
    synopsis="^[[:space:]]*([Uu]sage:[[:space:]]*)?((\.|bash|python3|gnuplot -c)[[:space:]]+)?([^[:space:]]*/)?${name//./\\.}([[:space:]]|$)"
    status=0
    (cd "$work" && timeout 60 "${run[@]}" "$script" --help) >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" -ne 0 ]; then
        fail "$name --help: status $status, not 0 ($(head -c 200 "$work/err"))"
    elif [ -s "$work/err" ]; then
        fail "$name --help: wrote to standard error: $(head -c 200 "$work/err")"
    elif ! grep -qE "$synopsis" "$work/out"; then
        fail "$name --help: no usage line (one starting with $name) in: $(head -c 200 "$work/out")"
    elif [ "$(grep -c . "$work/out")" -lt 2 ]; then
        fail "$name --help: only its usage line, nothing on what it does or its options"
    fi

    [ -z "${passes_on[$name]:-}" ] || continue
    status=0
    (cd "$work" && timeout 60 "${run[@]}" "$script" --no-such-option) >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" -ne 2 ]; then
        fail "$name --no-such-option: status $status, not 2"
    elif [ -s "$work/out" ]; then
        fail "$name --no-such-option: wrote to standard output: $(head -c 200 "$work/out")"
    elif [ "$(wc -l <"$work/err")" -ne 1 ]; then
        fail "$name --no-such-option: not one line on standard error: $(head -c 300 "$work/err")"
    fi
done

if [ "$failures" -gt 0 ]; then
    echo "check_help.sh: $failures failures among $checked scripts" >&2
    exit 1
fi
echo "check_help.sh: $checked scripts answer --help and refuse an unknown argument"
