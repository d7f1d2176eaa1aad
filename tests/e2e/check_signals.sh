#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A run that is followed as it goes and one that ends by a signal: a paced
# run's frame log and report hold each pass by the time its line is printed
# (tail -f works), and a run ended by SIGHUP, SIGTERM or SIGPIPE leaves
# every recorder complete: a report row for every pass printed, the frame
# log's lines whole with every pass's request and answer, the summary.
#   check_signals.sh RUNNER [RUNNER ARGS...]
set -euo pipefail
runner=("$@")
work=$(mktemp -d)
pid=
cleanup() {
    [[ -z $pid ]] || kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_signals: $*" >&2; exit 1; }

passes() { grep -c '^Pack Voltage' "$1" || true; }
rows() { echo $(($(wc -l <"$1") - 1)); }
printed() { [[ $(passes "$1") -ge $2 ]]; }
written() { [[ -f $1 && $(rows "$1") -ge $2 ]]; }

# Waits up to 20 s for a command to succeed.
await() {
    for _ in $(seq 200); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}

# Every pass up to n in the frame log: its PASS line, then its answer, and
# nothing but whole lines.
complete() {
    local log=$1 n=$2 name=$3
    [[ -s $log && $(tail -c 1 "$log" | od -An -c | tr -d ' ') == '\n' ]] || fail "$name: the frame log does not end with a whole line"
    for k in $(seq "$n"); do
        awk -v k="$k" '$2 == "PASS" && $3 == k { seen = 1; next } seen && $2 == "RX" { found = 1; exit } END { exit !found }' "$log" \
            || fail "$name: pass $k's request or answer is missing from the frame log"
    done
    awk 'NF < 2 || $1 !~ /^[0-9]+\.[0-9][0-9][0-9]$/ { exit 1 }' "$log" || fail "$name: a line of the frame log is cut"
}

# Paced, then a signal: the frame log and the report grow as the run goes.
for signal in HUP TERM; do
    name="SIG$signal"
    "${runner[@]}" --passes 50 --frames "$work/f.log" --report "$work/r.csv" --summary >"$work/out" 2>"$work/err" &
    pid=$!
    await printed "$work/out" 1 || fail "$name: no pass line within 20 s"
    # The first pass's answer is in the log before its line is printed.
    complete "$work/f.log" 1 "$name (running)"
    await written "$work/r.csv" 1 || fail "$name: the report's first row is not written while running"
    kill -s "$signal" "$pid"
    wait "$pid" || true
    pid=
    n=$(passes "$work/out")
    [[ $(rows "$work/r.csv") -eq $n ]] || fail "$name: $n passes printed, $(rows "$work/r.csv") report rows"
    complete "$work/f.log" "$n" "$name"
    grep -qx ".*: passes $n" "$work/err" || fail "$name: no summary of $n passes: $(cat "$work/err")"
done

# Unpaced into a pipe that closes: SIGPIPE.
set +o pipefail
"${runner[@]}" --fast --frames "$work/f.log" --report "$work/r.csv" --summary 2>"$work/err" | head -n 3 >/dev/null
set -o pipefail
n=$(rows "$work/r.csv")
[[ $n -ge 2 ]] || fail "SIGPIPE: only $n report rows"
complete "$work/f.log" "$n" SIGPIPE
grep -qx ".*: passes $n" "$work/err" || fail "SIGPIPE: no summary of $n passes: $(cat "$work/err")"
echo "signals: frame log and report followed while running; complete after SIGHUP, SIGTERM and SIGPIPE"
