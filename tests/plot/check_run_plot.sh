#!/usr/bin/env bash
# From a real run to a picture: bms-sim writes the report of a scenario,
# which holds passes without a fresh answer, and scripts/plot.sh draws it
# (checked by check_plot.sh: a PNG of the requested size).
#   check_run_plot.sh RUNNER PLOT_SCRIPT CHECK_PLOT SCENARIO
set -euo pipefail
runner=$1 plot=$2 check=$3 scenario=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_run_plot: $*" >&2; exit 1; }

"$runner" --fast --passes 12 --scenario "$scenario" --report "$work/run.csv" >/dev/null
[[ $(wc -l <"$work/run.csv") -eq 13 ]] || fail "the report does not hold 12 passes"
# The column the plot marks failed passes by: some fresh, some not.
fresh=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "fresh") c = i; next } { n[$c]++ } END { print n[0] + 0, n[1] + 0 }' "$work/run.csv")
[[ $fresh == "8 4" ]] || fail "expected 8 passes without a fresh answer and 4 with, got $fresh"
"$check" "$plot" "$work/run.csv"
