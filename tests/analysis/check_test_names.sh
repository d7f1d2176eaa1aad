#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every test of a build has a name that reads as one and stays the same from
# build to build, so that `ctest -R NAME` finds it: letters, digits and
# "_./-" only (no printed parameter such as "72-byte object <58-83 ...>",
# no spaces or "#"), no parameterised case known only by its index ("/3"),
# and no name twice.
#
#   check_test_names.sh BUILD_DIR
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: check_test_names.sh BUILD_DIR" >&2; exit 2; }
list=$(ctest --test-dir "$1" -N) || { echo "check_test_names.sh: ctest -N failed in $1" >&2; exit 1; }
names=$(sed -nE 's/^ *Test +#[0-9]+: //p' <<<"$list")
count=$(grep -c . <<<"$names" || true)
total=$(sed -nE 's/^Total Tests: ([0-9]+)$/\1/p' <<<"$list")
if [ "$count" -eq 0 ] || [ "$count" != "$total" ]; then
    echo "check_test_names.sh: read $count names from ctest -N in $1, which counts ${total:-none}" >&2
    exit 1
fi

status=0
# bad WHY NAMES: the names (one a line) and why they are not names.
bad() {
    local why=$1 shown
    shift
    [ -n "$1" ] || return 0
    shown=$(head -n 3 <<<"$1" | cut -c1-120 | sed 's/^/    /')
    echo "check_test_names.sh: $(grep -c . <<<"$1") test names $why, e.g.:" >&2
    echo "$shown" >&2
    status=1
}
bad "hold more than letters, digits and _./- (a printed parameter?)" "$(grep -vE '^[A-Za-z0-9_./-]+$' <<<"$names" || true)"
bad "end in an index: a parameterised suite without names for its cases" "$(grep -E '/[0-9]+$' <<<"$names" || true)"
bad "appear more than once" "$(sort <<<"$names" | uniq -d)"
[ "$status" -ne 0 ] || echo "check_test_names.sh: $count test names, each one readable and unique"
exit "$status"
