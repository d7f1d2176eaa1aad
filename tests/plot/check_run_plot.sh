#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# From a real run to a picture: bms-sim writes the report of a scenario,
# which holds passes without a fresh answer, as CSV and as JSON Lines, and
# scripts/plot.sh draws each (checked by check_plot.sh: a PNG of the
# requested size). Both reports come to the same data for gnuplot.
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

"$runner" --fast --passes 12 --scenario "$scenario" --report "$work/run.jsonl" >/dev/null
"$check" "$plot" "$work/run.jsonl"
convert="$(dirname "$plot")/plot_report.py"
python3 "$convert" "$work/run.csv" "$work/from-csv.csv"
python3 "$convert" "$work/run.jsonl" "$work/from-jsonl.csv"
[[ $(wc -l <"$work/from-csv.csv") -eq 13 ]] || fail "the plot's data from the CSV report does not hold 12 passes"
cmp "$work/from-csv.csv" "$work/from-jsonl.csv" || fail "the CSV and the JSON Lines report give different data"
