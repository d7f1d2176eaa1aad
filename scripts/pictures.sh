#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the pictures of the documentation (docs/images/) from the examples:
# runs of bms-sim with a report each, drawn by scripts/plot.sh. The same
# build draws the same bytes every time (one terminal, size and font), and
# the test docs.pictures requires the committed pictures to be those.
#   scripts/pictures.sh [--build DIR] [--out DIR]
#     --build DIR  the host build whose bms-sim runs (default build/host)
#     --out DIR    where the pictures go (default docs/images)
# Needs gnuplot and python3 (Debian gnuplot-nox, python3; scripts/setup.sh all).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
usage_line="usage: scripts/pictures.sh [--build DIR] [--out DIR] (--help explains)"
usage() { echo "$usage_line" >&2; exit 2; }
build=$root/build/host out=$root/docs/images
while [ $# -gt 0 ]; do
    case $1 in
        -h | --help) sed -n '3,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
        --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
        *) echo "pictures.sh: unknown argument '${1:0:40}' ($usage_line)" >&2; exit 2 ;;
    esac
done
sim=$build/tools/bms-sim
[ -x "$sim" ] || { echo "pictures: no $sim: build the host first (cmake --preset host && cmake --build --preset host)" >&2; exit 1; }
[ -d "$out" ] || { echo "pictures: no folder $out" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# picture NAME PASSES OPTIONS...: a run's report drawn as NAME.png. The
# report is named NAME.csv, the name the picture's title shows.
picture() {
    local name=$1 passes=$2
    shift 2
    "$sim" --fast --passes "$passes" "$@" --report "$work/$name.csv" >/dev/null
    "$here/plot.sh" "$work/$name.csv" "$out/$name.png" 900 520
    echo "pictures: $out/$name.png"
}
# The fault example of the README: a fault of each kind of the answer.
picture faults 12 --scenario "$root/examples/faults.json"
# The charge example: every pass fresh, the eight cells rising together.
picture charge 8 --scenario "$root/examples/charge.json"
# The same with random faults: failed passes marked, the limit growing.
picture random-faults 16 --scenario "$root/examples/charge.json" --faults 0.35:5
