#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The random equivalence comparison in shards on GNU parallel's local
# slots: the merge of the shards' outputs is the output of the whole set,
# byte for byte, with its status,
#  - on the runners themselves (every scenario the same on both);
#  - with a stand-in for bms-emu that changes the output of some
#    scenarios, so that the lines naming them come from several shards and
#    the campaign fails as the whole set does;
# and a shard whose lines and record disagree, or that ran another part of
# the set, stops the merge.
#   check_random_campaign.sh MERGE PARALLEL COMPARE GENERATOR BMS_SIM BMS_EMU IMAGE
set -euo pipefail
merge=$1 parallel=$2 compare=$3 gen=$4 sim=$5 emu=$6 image=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_random_campaign: $*" >&2; exit 1; }

# campaign NAME EMU: the whole set, then its three shards merged; both
# outputs and statuses are kept.
campaign() {
    local name=$1 runner=$2
    set +e
    "$compare" "$gen" "$sim" "$runner" "$image" --count 7 --first 3 --passes 8 >"$work/$name-whole.txt"
    echo $? >"$work/$name-whole.status"
    "$parallel" -j 3 -q --results "$work/$name-{}.txt" "$compare" "$gen" "$sim" "$runner" "$image" \
        --count 7 --first 3 --passes 8 --shard {}/3 ::: 1 2 3
    "$merge" "$work/$name"-{1,2,3}.txt >"$work/$name-merged.txt" 2>"$work/$name-merged.err"
    echo $? >"$work/$name-merged.status"
    set -e
    cmp -s "$work/$name-whole.txt" "$work/$name-merged.txt" ||
        fail "$name: the merge is not the whole set's output: $(diff "$work/$name-whole.txt" "$work/$name-merged.txt") $(cat "$work/$name-merged.err")"
    [[ $(cat "$work/$name-whole.status") == "$(cat "$work/$name-merged.status")" ]] ||
        fail "$name: the whole set ends with $(cat "$work/$name-whole.status"), the merge with $(cat "$work/$name-merged.status")"
}

campaign runners "$emu"
[[ $(cat "$work/runners-merged.status") -eq 0 && $(tail -n 1 "$work/runners-merged.txt") == "7 scenarios of 8 passes (seeds 3 to 9): 0 with different output" ]] ||
    fail "the runners differ: $(cat "$work/runners-merged.txt")"

# The stand-in runs bms-sim for bms-emu (without the image) and prints one
# more line for the scenarios whose file's checksum is even.
mkdir "$work/bin"
cat >"$work/bin/emu" <<EOF
#!/usr/bin/env bash
shift
"$sim" "\$@"
scenario=\$(for ((i = 1; i <= \$#; i++)); do [[ \${!i} == --scenario ]] && j=\$((i + 1)) && echo "\${!j}"; done)
(( \$(cksum <"\$scenario" | cut -d' ' -f1) % 2 == 0 )) && echo "Pack Voltage= 0.000000"
exit 0
EOF
chmod +x "$work/bin/emu"
campaign stand-in "$work/bin/emu"
differ=$(grep -c '^seed [0-9]*: outputs differ' "$work/stand-in-merged.txt" || true)
shards=$(grep -l '^seed [0-9]*: outputs differ' "$work"/stand-in-[123].txt | wc -l)
[[ $differ -ge 2 && $differ -lt 7 && $shards -ge 2 ]] ||
    fail "the stand-in changed $differ scenarios in $shards shards: not a test of lines from several shards"
[[ $(cat "$work/stand-in-merged.status") -eq 1 ]] || fail "a campaign with differences merges with status 0"

# Shards that do not fit: a line naming a scenario left out, another part.
with_differ=$(grep -l '^seed [0-9]*: outputs differ' "$work"/stand-in-[123].txt | head -n 1)
k=${with_differ##*-}
k=${k%.txt}
others=()
for j in 1 2 3; do [[ $j == "$k" ]] || others+=("$work/stand-in-$j.txt"); done
sed '/^seed [0-9]*: outputs differ/d' "$with_differ" >"$work/lost.txt"
sed 's/ shard-first=\([0-9]*\)/ shard-first=1\1/' "$with_differ" >"$work/moved.txt"
for entry in "lost|names 0 scenarios that differ, its record says" "moved|its part of the campaign is"; do
    set +e
    "$merge" "${others[@]}" "$work/${entry%%|*}.txt" >/dev/null 2>"$work/err"
    status=$?
    set -e
    [[ $status -eq 1 && $(wc -l <"$work/err") -eq 1 && $(cat "$work/err") == *"${entry#*|}"* ]] ||
        fail "merge with the ${entry%%|*} shard: status $status: $(cat "$work/err")"
done
echo "random comparison: 3 shards merged as the whole set, on the runners and with $differ differences from $shards shards"
