#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A fuzz campaign in shards on GNU parallel's local slots (scripts/fuzz.sh
# --shard, each in a folder of its own here), merged into one summary:
#  - the shards fuzz with seeds 1 and 2 (libFuzzer says so) into their own
#    corpora, and the merge's executions are the sum of what libFuzzer's
#    own final statistics give in the shards' logs, with no finding;
#  - a shard with a finding (a memory limit of 1 MB: an out-of-memory
#    report and its artifact) ends with libFuzzer's status, and the merge
#    fails naming it;
#  - the shards' corpora merge (libFuzzer -merge=1) into a corpus of inputs
#    taken from them.
#   check_fuzz_campaign.sh FUZZ_SH MERGE PARALLEL
set -euo pipefail
fuzz=$1 merge=$2 parallel=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_fuzz_campaign: $*" >&2; exit 1; }
final_stat() { sed -n "s/^stat::$1: *\([0-9][0-9]*\)$/\1/p" "$2"; }

# The build first, once, so that the shards only fuzz.
"$fuzz" --shard 1/1 --long 1 --work "$work/warm-up" >/dev/null 2>&1 || fail "the fuzz build or a first run failed"

"$parallel" -j 2 -q --results "$work/shard-{}.txt" "$fuzz" --shard {}/2 --long 5 --work "$work/shard-{}" ::: 1 2 ||
    fail "parallel: a shard failed: $(tail -n 5 "$work"/shard-*.txt.err)"
"$merge" "$work"/shard-{1,2}.txt >"$work/merged.txt" || fail "the merge failed: $(cat "$work/merged.txt")"
total=0
for k in 1 2; do
    log="$work/shard-$k/fuzz.log"
    grep -q "^INFO: Seed: $k\$" "$log" || fail "shard $k/2 did not fuzz with seed $k"
    executions=$(final_stat number_of_executed_units "$log")
    [[ $executions -gt 0 ]] || fail "shard $k/2 executed nothing"
    total=$((total + executions))
    # What it added went to its own corpus (nothing, when the tree's corpus
    # already covers all it found in a few seconds; an input it reduced
    # later replaces the one it added first).
    added=$(sed -n 's/.* new-inputs=\([0-9]*\) .*/\1/p' "$work/shard-$k.txt")
    kept=$(find "$work/shard-$k/corpus" -maxdepth 1 -type f | wc -l)
    [[ -n $added && $kept -le $added && ($added -eq 0 || $kept -gt 0) ]] ||
        fail "shard $k/2 added ${added:-?} inputs but kept $kept in its corpus"
done
grep -q ": $total executions, .*, 0 findings$" "$work/merged.txt" ||
    fail "the merge does not hold the $total executions of the shards' logs: $(cat "$work/merged.txt")"

# A finding in one shard.
set +e
"$fuzz" --shard 1/2 --long 3 --work "$work/oom-1" >"$work/oom-1.txt" 2>/dev/null
ok=$?
"$fuzz" --shard 2/2 --long 3 --work "$work/oom-2" -- -rss_limit_mb=1 >"$work/oom-2.txt" 2>/dev/null
found=$?
"$merge" "$work"/oom-{1,2}.txt >"$work/oom-merged.txt" 2>&1
status=$?
set -e
[[ $ok -eq 0 && $found -ne 0 ]] || fail "the shards ended with $ok and $found, not 0 and libFuzzer's failure"
ls "$work/oom-2/artifacts"/oom-* >/dev/null 2>&1 || fail "the shard with a finding left no artifact"
[[ $status -eq 1 ]] && grep -q "1 findings$" "$work/oom-merged.txt" &&
    grep -q "shard 2/2 ended with status $found and 1 findings" "$work/oom-merged.txt" ||
    fail "the merge of a campaign with a finding: status $status: $(cat "$work/oom-merged.txt")"

# The shards' corpora into one.
"$fuzz" --merge-corpora "$work/merged-corpus" "$work/shard-1/corpus" "$work/shard-2/corpus" >/dev/null 2>&1 ||
    fail "the corpus merge failed"
merged=0
for input in "$work/merged-corpus"/*; do
    name=$(basename "$input")
    found=0
    for k in 1 2; do
        if [[ -f $work/shard-$k/corpus/$name ]] && cmp -s "$input" "$work/shard-$k/corpus/$name"; then found=1; fi
    done
    [[ $found -eq 1 ]] || fail "the merged corpus holds $name, which no shard's corpus holds"
    merged=$((merged + 1))
done
[[ $merged -gt 0 ]] || fail "the merged corpus is empty"
echo "fuzz campaign: 2 shards, $total executions merged; a finding in a shard fails the merge; $merged inputs in the merged corpus"
