#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/plot.sh against careless and hostile input:
#  - file names that would be gnuplot code or a command if pasted into
#    gnuplot's text or opened by gnuplot (backquotes, a closing quote and
#    system(), "<" and "|" in front) draw the picture and run nothing;
#  - an output name with an extension other than .png is refused;
#  - the picture gets the mode the umask gives;
#  - gnuplot failing, or exiting 0 without a picture, fails the plot and
#    leaves nothing behind;
#  - JSON Lines reports that are not run reports are refused with one line.
#   check_plot_inputs.sh PLOT_SCRIPT REPORT.csv
set -euo pipefail
plot=$(realpath -- "$1") report=$(realpath -- "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_plot_inputs: $*" >&2; exit 1; }
is_png() { [[ -f $1 && $(od -An -tx1 -N8 "$1" | tr -d ' \n') == 89504e470d0a1a0a ]]; }
# Nothing but the given files may be left in the folder: no picture, no
# temporary folder, no file a command made.
only_left() {
    local left
    left=$(cd "$work/run" && find . -mindepth 1 -maxdepth 1 | LC_ALL=C sort | paste -sd ' ')
    [[ $left == "$1" ]] || fail "$2: the folder holds '$left', not '$1'"
}
fresh_run_folder() { rm -rf "$work/run"; mkdir "$work/run"; }
# Runs the plot in $work/run; sets status and err.
run_plot() {
    set +e
    (cd "$work/run" && "$plot" "$@") >"$work/out" 2>"$work/err"
    status=$?
    set -e
    err=$(cat "$work/err")
}

# Names that are code or a command to gnuplot. Each input name is the
# report under that name; each output name gets the picture.
hostile=('r`touch X`.csv' 'a"; system("touch X"); x=".csv' "a'.csv" '<touch X' '|touch X' '-' '$(touch X).csv'
         'r\`touch X\`.csv' $'line\nbreak.csv' '~x.csv')
count=0
for name in "${hostile[@]}"; do
    fresh_run_folder
    cp "$report" "$work/run/$name"
    run_plot "$name" out.png
    [[ $status -eq 0 ]] || fail "input '$name': status $status: $err"
    is_png "$work/run/out.png" || fail "input '$name': no picture"
    [[ ! -e $work/run/X ]] || fail "input '$name' ran a command"
    [[ $(find "$work/run" -mindepth 1 -printf x | wc -c) -eq 2 ]] || fail "input '$name': more than the picture left: $(ls -A "$work/run")"
    count=$((count + 1))

    out="${name%.csv}.png"
    fresh_run_folder
    run_plot "$report" "$out"
    [[ $status -eq 0 ]] || fail "output '$out': status $status: $err"
    is_png "$work/run/$out" || fail "output '$out': no picture under that name"
    [[ ! -e $work/run/X ]] || fail "output '$out' ran a command"
    [[ $(find "$work/run" -mindepth 1 -printf x | wc -c) -eq 1 ]] || fail "output '$out': more than the picture left: $(ls -A "$work/run")"
    count=$((count + 1))
done

# The picture's format follows its name: only .png (in any case) is drawn.
for out in x.svg x.pdf x x.png.txt x.jpg .png.gif; do
    fresh_run_folder
    run_plot "$report" "$out"
    [[ $status -eq 2 ]] || fail "output '$out': status $status, not 2"
    [[ $(wc -l <"$work/err") -eq 1 && $err == *"$out"*".png"* ]] || fail "output '$out': not one line naming it: $err"
    only_left "" "output '$out'"
done
fresh_run_folder
run_plot "$report" X.PNG
[[ $status -eq 0 ]] && is_png "$work/run/X.PNG" || fail "X.PNG: not drawn: $err"

# The mode of the picture is what the umask gives, as for any file written.
for mask in 022 077 002 027; do
    fresh_run_folder
    (umask "$mask" && cd "$work/run" && "$plot" "$report" m.png) || fail "umask $mask: the plot failed"
    want=$(printf '%o' $((0666 & ~8#$mask)))
    got=$(stat -c %a "$work/run/m.png")
    [[ $got == "$want" ]] || fail "umask $mask: mode $got, not $want"
done

# gnuplot failing, or finishing without a picture: the plot fails, with
# nothing left behind. A stand-in gnuplot on the PATH does each; its
# fourth argument is the picture it is to write.
mkdir "$work/bin"
stand_ins=("exit 3" "exit 0" 'printf "not a picture" >"$4"' ': >"$4"')
for body in "${stand_ins[@]}"; do
    printf '#!/bin/sh\n%s\n' "$body" >"$work/bin/gnuplot"
    chmod +x "$work/bin/gnuplot"
    fresh_run_folder
    PATH="$work/bin:$PATH" run_plot "$report" g.png
    [[ $status -eq 1 ]] || fail "gnuplot that does '$body': status $status, not 1"
    [[ $err == *"plot: gnuplot"* ]] || fail "gnuplot that does '$body': the failure is not named: $err"
    only_left "" "gnuplot that does '$body'"
done

# JSON Lines that are not run reports: one line, status 2, no picture.
first=$(python3 -c 'import csv, json, sys
rows = csv.DictReader(open(sys.argv[1]))
row = next(rows)
print(json.dumps({k: (float(v) if k not in ("fault", "outcome") else v) for k, v in row.items()}))' "$report")
bad_jsonl=(
    "not json at all|not JSON"
    "[1, 2, 3]|not a JSON object"
    '{"pass": 1}|no column request_us'
    "${first/\"v1\": /\"v1\": \"3.2V\", \"x\": }|v1 is not a number"
    "${first/\"limit_us\": 10000.0/\"limit_us\": NaN}|not JSON"
    "${first/\"fresh\": 1.0/\"fresh\": true}|fresh is not a number"
    "${first/\"pass\": 1.0/\"pass\": 1e999}|pass is not a number"
    "${first/\"pass\": 1.0/\"pass\": 1$(printf '0%.0s' {1..400})}|pass is not a number"
    "$(printf '[%.0s' {1..20000})|nests deeper than a report does"
    "$first"$'\n''{"pass": 2}|line 2 has no request_us'
    "|no passes"
)
for entry in "${bad_jsonl[@]}"; do
    text=${entry%|*} words=${entry##*|}
    fresh_run_folder
    printf '%s\n' "$text" >"$work/run/bad.jsonl"
    [[ -n $text ]] || : >"$work/run/bad.jsonl"
    run_plot bad.jsonl bad.png
    [[ $status -eq 2 ]] || fail "JSON Lines '$words': status $status, not 2: $err"
    [[ $(wc -l <"$work/err") -eq 1 && $err == *"$words"* ]] || fail "JSON Lines '$words': not one line saying so: $err"
    only_left "./bad.jsonl" "JSON Lines '$words'"
done
head -c 70000 /dev/zero | tr '\0' 'x' >"$work/long.jsonl"
run_plot "$work/long.jsonl" long.png
[[ $status -eq 2 && $err == *"longer than"* ]] || fail "a 70000-byte line: status $status: $err"
echo "plot: $count hostile names drawn without running anything; extensions, modes, failing gnuplot and bad JSON Lines handled"
