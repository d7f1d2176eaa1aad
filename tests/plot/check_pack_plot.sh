#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A run with a pack of cells to a picture: the report's pack columns reach
# the plot's data (from CSV and JSON Lines alike), the picture gains the
# panels of the current and the states of charge (its default height with
# them, another picture than without them), and pack columns that do not
# go together are refused.
#   check_pack_plot.sh RUNNER PLOT_SCRIPT CHECK_PLOT SCENARIO
set -euo pipefail
runner=$1 plot=$2 check=$3 scenario=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_pack_plot: $*" >&2; exit 1; }
size() { od -An -tu4 --endian=big -j16 -N8 "$1" | xargs; }

"$runner" --fast --passes 300 --scenario "$scenario" --report "$work/run.csv" >/dev/null
"$runner" --fast --passes 300 --scenario "$scenario" --report "$work/run.jsonl" >/dev/null
convert="$(dirname "$plot")/plot_report.py"
python3 "$convert" "$work/run.csv" "$work/from-csv.csv"
python3 "$convert" "$work/run.jsonl" "$work/from-jsonl.csv"
cmp "$work/from-csv.csv" "$work/from-jsonl.csv" || fail "the CSV and the JSON Lines report give different data"
header=$(head -n 1 "$work/from-csv.csv")
[[ $header == *,v8,pack_a,soc1,soc2,soc3,soc4,soc5,soc6,soc7,soc8 ]] || fail "the pack's columns are not in the data: $header"
# The report's own values come through: the current of every pass, and
# cell 1's state of charge in the last one.
want=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) { if ($i == "pack_a") a = i; if ($i == "soc1") s = i }; next } { print $a, $s }' "$work/run.csv" | tail -n 1)
got=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) { if ($i == "pack_a") a = i; if ($i == "soc1") s = i }; next } { printf "%.6f %.6f\n", $a, $s }' "$work/from-csv.csv" | tail -n 1)
[[ $want == "$got" ]] || fail "the last pass's current and state of charge: report '$want', plot data '$got'"
[[ $(awk -F, 'NR > 1 && $14 + 0 != 3 { n++ } END { print n + 0 }' "$work/from-csv.csv") -eq 0 ]] ||
    fail "a pass whose current is not the scenario's 3 A"

"$check" "$plot" "$work/run.csv"
"$plot" "$work/run.csv" "$work/pack.png"
[[ $(size "$work/pack.png") == "1200 1100" ]] || fail "a pack's picture is $(size "$work/pack.png"), not 1200 1100"
# The same report without the pack's columns: the two panels of before.
cut -d, -f1-46 "$work/run.csv" >"$work/plain.csv"
"$plot" "$work/plain.csv" "$work/plain.png"
[[ $(size "$work/plain.png") == "1200 700" ]] || fail "a picture without a pack is $(size "$work/plain.png")"
"$plot" "$work/plain.csv" "$work/plain-tall.png" 1200 1100
cmp -s "$work/pack.png" "$work/plain-tall.png" && fail "the pack's panels changed nothing"

# A state of charge without the current, or a gap in the cells: refused.
cut -d, -f1-46,48- "$work/run.csv" >"$work/no-current.csv"
cut -d, -f1-48,50- "$work/run.csv" >"$work/gap.csv"
for bad in no-current gap; do
    set +e
    "$plot" "$work/$bad.csv" "$work/bad.png" 2>"$work/err"
    status=$?
    set -e
    [[ $status -eq 2 ]] || fail "$bad: status $status, not 2"
    [[ $(wc -l <"$work/err") -eq 1 ]] && grep -q "pack's columns are incomplete" "$work/err" ||
        fail "$bad: $(cat "$work/err")"
    [[ ! -e $work/bad.png ]] || fail "$bad: left a picture"
done
echo "plot: a pack's current and states of charge drawn; 2 refusals"
