#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A soak campaign in shards on GNU parallel's local slots, merged into one
# summary:
#  - each shard is exactly the plain run its K stands for (its share of the
#    passes, seed S + K - 1): the same summary but for the wall time;
#  - the merge of a one-shard campaign is that shard's summary, byte for
#    byte (the merge writes every line as the soak does);
#  - the merged summary of three shards holds, line by line, the totals of
#    the three plain runs' figures (the longest limit their longest);
#  - a shard whose output fails ends with status 1;
#  - a shard missing, given twice, of another campaign, with figures that are
#    not its part's, or with a damaged record, stops the merge;
#  - with MUTANT (an image the emulated soak catches), every shard fails,
#    parallel says so, and the merge refuses the campaign, and a campaign
#    with one of them among good shards.
#   check_soak_campaign.sh MERGE PARALLEL SOAK [IMAGE [MUTANT]]
set -euo pipefail
merge=$1 parallel=$2 soak=$3 image=${4:-} mutant=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_soak_campaign: $*" >&2; exit 1; }
name=$(basename "$soak") name=${name#bms-}
run=("$soak")
[[ -z $image ]] || run+=("$image")
# The emulated board is slower: fewer passes, still every kind of fault.
passes=3001
[[ -z $image ]] || passes=301
seed=11
human() { grep -v '^campaign: ' "$1"; }
without_wall() { sed 's/, [0-9.]* s wall$//' "$@"; }

# One shard of one: the merge writes the soak's own summary.
"${run[@]}" --passes 500 --seed 5 --shard 1/1 >"$work/one.txt"
"$merge" "$work/one.txt" >"$work/one-merged.txt" || fail "the merge of one shard failed"
human "$work/one.txt" | cmp -s - "$work/one-merged.txt" ||
    fail "the merge of one shard is not its summary: $(human "$work/one.txt" | diff - "$work/one-merged.txt")"

# A shard whose record cannot be written fails, as no record would show.
set +e
"${run[@]}" --passes 20 --shard 1/2 >/dev/full 2>"$work/err"
status=$?
set -e
[[ $status -eq 1 && $(cat "$work/err") == *"cannot write the summary"* ]] ||
    fail "a shard with a full standard output: status $status: $(cat "$work/err")"

# Three shards at once on local slots, named in a login file as other
# machines would be (":" is this one).
echo "3/:" >"$work/hosts"
"$parallel" --sshloginfile "$work/hosts" --workdir "$work" -q --results "$work/shard-{}.txt" \
    "${run[@]}" --passes "$passes" --seed "$seed" --shard {}/3 ::: 1 2 3 ||
    fail "parallel: a shard failed: $(cat "$work"/shard-*.txt.err)"
"$merge" "$work"/shard-{1,2,3}.txt >"$work/merged.txt" || fail "the merge of three shards failed"

# Each shard is the plain run its K stands for.
for k in 1 2 3; do
    share=$((passes / 3 + (k <= passes % 3 ? 1 : 0)))
    "${run[@]}" --passes "$share" --seed $((seed + k - 1)) >"$work/plain-$k.txt"
    human "$work/shard-$k.txt" | without_wall | cmp -s - <(without_wall "$work/plain-$k.txt") ||
        fail "shard $k/3 is not the run of $share passes with seed $((seed + k - 1))"
done

# The merged figures against the plain runs' own, worked out here.
python3 - "$work/merged.txt" "$work"/plain-{1,2,3}.txt "$name" "$passes" "$seed" <<'EOF' || fail "the merged summary does not add up"
import re, sys
merged_path, plain_paths, name, passes, seed = sys.argv[1], sys.argv[2:5], sys.argv[5], int(sys.argv[6]), int(sys.argv[7])
# The constants in the text are not figures.
CONSTANTS = re.compile(r'within 8 ms|up to 5 s|within [0-9]+ ns')
def figures(line):
    return [float(x) for x in re.findall(r'[0-9]+(?:\.[0-9]+)?', CONSTANTS.sub('', line))]
merged = open(merged_path).read().splitlines()
plain = [open(p).read().splitlines() for p in plain_paths]
problems = []
jitter = re.search(r'jitter ([0-9]+) ns', plain[0][0]).group(1)
first = '%s: %d passes, seeds %d to %d (3 shards), jitter %s ns, no problem found' % (name, passes, seed, seed + 2, jitter)
if merged[0] != first:
    problems.append('first line %r, not %r' % (merged[0], first))
if len(merged) != len(plain[0]):
    problems.append('%d lines, a run prints %d' % (len(merged), len(plain[0])))
for i in range(1, len(merged)):
    got, each = figures(merged[i]), [figures(p[i]) for p in plain]
    if any(len(e) != len(got) for e in each):
        problems.append('line %d: not the figures of a summary: %r' % (i, merged[i]))
        continue
    for j, value in enumerate(got):
        column = [e[j] for e in each]
        if merged[i].startswith('limit:') and j == 0:
            want, slack = max(column), 0
        elif merged[i].startswith('time:'):
            if j == 2:
                continue                     # wall time: the shards' own
            want, slack = sum(column), 0.05 * len(column) + 1e-9   # each rounded to 0.1
        else:
            want, slack = sum(column), 0
        if abs(value - want) > slack:
            problems.append('line %d figure %d: %s, the runs give %s' % (i, j + 1, value, want))
for p in problems:
    print('merged summary: ' + p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF

# Campaigns the merge must refuse: (files, words of its one line).
"${run[@]}" --passes "$passes" --seed 12 --shard 2/3 >"$work/other.txt"
edit() { sed "$1" "$work/shard-2.txt" >"$work/$2"; }
edit 's/ passes=[0-9]* / passes=1 /' fewer.txt
edit "s/ seed=$((seed + 1)) / seed=99 /" seed.txt
edit 's/ complete=\([0-9]*\)/ complete=\1x/' text.txt
edit 's/ complete=[0-9]*/ complete=99999999999999999999/' large.txt
edit 's/$/ extra=1/' extra.txt
edit 's/ complete=/ complete=1 complete=/' twice.txt
edit 's/ shard=2\/3/ shard=4\/3/' beyond.txt
edit 's/ jitter=/ jitter /' malformed.txt
edit 's/^campaign: [a-z-]*/campaign: foo/' kind.txt
: >"$work/failed.txt"
head -c 70000 /dev/zero | tr '\0' x >"$work/long.txt"
refusals=(
    "shard-1 shard-3|1 of 3 shards missing, the first 2/3"
    "shard-1 failed shard-3|1 of 3 shards missing, the first 2/3"
    "shard-1 shard-2 shard-2 shard-3|shard 2/3 again"
    "shard-1 other shard-3|not one campaign"
    "shard-1 fewer shard-3|shard 2/3 ran 1 passes, its share of the campaign is"
    "shard-1 seed shard-3|shard 2/3 ran seed 99, its seed in the campaign is $((seed + 1))"
    "shard-1 text shard-3|complete of shard 2/3 is not a whole number"
    "shard-1 large shard-3|complete of shard 2/3 is too large"
    "shard-1 extra shard-3|does not hold the fields of"
    "shard-1 twice shard-3|complete twice in the record of shard 2/3"
    "shard-1 beyond shard-3|shard 4/3 is not one of 1 <= K <= N <= 10000"
    "shard-1 shard-2 shard-3 one|does not belong with"
    "failed|no campaign record in $work/failed.txt: no shard finished"
    "shard-1 malformed shard-3|malformed.txt:6: not a campaign record: campaign: "
    "kind|a campaign of kind foo, not one of soak, soak-emu, random, fuzz"
    "shard-1 long shard-3|long.txt:1: a line longer than 65536 bytes"
    "shard-1 absent shard-3|cannot read $work/absent.txt: No such file or directory"
)
for entry in "${refusals[@]}"; do
    files=() words=${entry#*|}
    for f in ${entry%%|*}; do files+=("$work/$f.txt"); done
    set +e
    "$merge" "${files[@]}" >"$work/out" 2>"$work/err"
    status=$?
    set -e
    [[ $status -eq 1 ]] || fail "merge of ${entry%%|*}: status $status, not 1"
    [[ $(wc -l <"$work/err") -eq 1 && $(cat "$work/err") == *"$words"* ]] ||
        fail "merge of ${entry%%|*}: not one line saying '$words': $(cat "$work/err")"
    [[ ! -s $work/out ]] || fail "merge of ${entry%%|*}: printed a summary"
done

# Shards that fail: no record, a failure of parallel, a refused merge.
if [[ -n $mutant ]]; then
    set +e
    "$parallel" -j 3 -q --results "$work/mutant-{}.txt" "$soak" "$mutant" --passes 1500 --seed "$seed" --shard {}/3 \
        ::: 1 2 3 2>/dev/null
    failed=$?
    "$merge" "$work"/mutant-{1,2,3}.txt >"$work/out" 2>"$work/err"
    status=$?
    "$merge" "$work"/shard-1.txt "$work"/mutant-2.txt "$work"/shard-3.txt >"$work/out" 2>"$work/err-one"
    one=$?
    set -e
    [[ $failed -eq 3 ]] || fail "parallel reports $failed failed shards on the mutant, not 3"
    [[ $status -eq 1 && $(cat "$work/err") == *"no shard finished"* ]] ||
        fail "the merge of failed shards: status $status: $(cat "$work/err")"
    [[ $one -eq 1 && $(cat "$work/err-one") == *"1 of 3 shards missing, the first 2/3"* ]] ||
        fail "the merge with one failed shard: status $one: $(cat "$work/err-one")"
    [[ $(grep -l "the wait left" "$work"/mutant-*.txt.err | wc -l) -eq 3 ]] || fail "not every shard names what the mutant did"
fi
echo "$name: 3 shards on local slots merged ($(head -n 1 "$work/merged.txt")); ${#refusals[@]} refusals"
