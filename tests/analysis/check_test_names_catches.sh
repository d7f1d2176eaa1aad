#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_test_names.sh fails on the names it is there to catch, and passes
# readable ones: each case is a build folder of its own whose only ctest
# file declares the names given.
#
#   check_test_names_catches.sh CHECK_TEST_NAMES_SH
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: check_test_names_catches.sh CHECK_TEST_NAMES_SH" >&2; exit 2; }
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect STATUS CASE NAME...: check_test_names.sh on a build of these tests
# exits with STATUS.
expect() {
    local want=$1 case=$2 status=0 name
    shift 2
    mkdir -p "$work/$case"
    for name in "$@"; do
        printf 'add_test([=[%s]=] "true")\n' "$name"
    done >"$work/$case/CTestTestfile.cmake"
    bash "$check" "$work/$case" >"$work/$case.out" 2>&1 || status=$?
    if [ "$status" -ne "$want" ]; then
        echo "check_test_names_catches.sh: $case: status $status, not $want: $(head -c 300 "$work/$case.out")" >&2
        failures=$((failures + 1))
    fi
}

expect 0 readable "unit.PackVoltage.Eight0x3873SamplesPrint8_820313" "options.Runners/BadCommandLine.X/sim_cells_9" \
    "e2e.signals.sim" "fuzz.libfuzzer.pack_csv"
expect 1 printed_parameter "Runners/Outputs.Refused/sim  # GetParam() = bms-sim"
expect 1 byte_dump "Samples/PackVoltageOf.Sum/0  # GetParam() = 72-byte object <58-83 37-E5>"
expect 1 index_only "Samples/PackVoltageOf.IsTheFloatSum/3"
expect 1 twice "unit.A.B" "unit.A.B"
expect 1 no_tests

[ "$failures" -eq 0 ] || exit 1
echo "check_test_names_catches.sh: check_test_names.sh passes readable names and fails the 5 kinds it must"
