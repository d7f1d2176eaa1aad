#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs one recorded run and compares its standard output, frame log and
# waveform byte for byte with the files recorded in files/.
#   check_golden.sh [--update] NAME RUNNER [RUNNER ARGS...]
# NAME is <runner>-<run>, e.g. sim-faults; the run's options follow.
# --update rewrites the recorded files instead (a deliberate change).
set -euo pipefail
update=0
if [[ ${1:-} == --update ]]; then
    update=1
    shift
fi
if [[ $# -lt 2 ]]; then
    echo "usage: check_golden.sh [--update] NAME RUNNER [ARGS...]" >&2
    exit 2
fi
name=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$@" --frames "$work/$name.frames" --vcd "$work/$name.vcd" >"$work/$name.out"

status=0
for ext in out frames vcd; do
    recorded="$here/files/$name.$ext"
    if ((update)); then
        cp "$work/$name.$ext" "$recorded"
    elif ! cmp -s "$work/$name.$ext" "$recorded"; then
        echo "$name.$ext differs from the recorded run:" >&2
        diff "$recorded" "$work/$name.$ext" | head -20 >&2 || true
        status=1
    fi
done
exit $status
