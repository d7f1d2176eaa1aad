#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# --shard K/N and the numbers beside it, refused the same way by every
# program that runs a campaign in shards: one line on stderr naming the
# problem, status 2, nothing on stdout, and nothing run (values that would
# be shell code in arithmetic stay text).
#   check_shard_options.sh BMS_SOAK BMS_SOAK_EMU|- IMAGE COMPARE_RANDOM GENERATOR BMS_SIM BMS_EMU FUZZ_SH
set -euo pipefail
soak=$1 soak_emu=$2 image=$3 compare=$4 gen=$5 sim=$6 emu=$7 fuzz=$8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_shard_options: $*" >&2; exit 1; }

# Each program as its name in messages and the words before its options.
programs=("bms-soak|$soak")
[[ $soak_emu == - ]] || programs+=("bms-soak-emu|$soak_emu|$image")
programs+=("compare_random.sh|$compare|$gen|$sim|$emu|$image" "fuzz.sh|$fuzz")

# Values of --shard and the words the refusal holds.
shards=(
    "0/3|K must be from 1 to N"
    "4/3|K must be from 1 to N"
    "1/0|N must be from 1 to 10000"
    "1/10001|N must be from 1 to 10000"
    "00000/1|K must be from 1 to N"
    "1/3/4|needs K/N, two decimal whole numbers"
    "1-3|needs K/N, two decimal whole numbers"
    " 1/3|needs K/N, two decimal whole numbers"
    "1/3 |needs K/N, two decimal whole numbers"
    "+1/3|needs K/N, two decimal whole numbers"
    "0x1/3|needs K/N, two decimal whole numbers"
    "1.0/3|needs K/N, two decimal whole numbers"
    "/3|needs K/N, two decimal whole numbers"
    "1/|needs K/N, two decimal whole numbers"
    "|needs K/N, two decimal whole numbers"
    "123456/123456|needs K/N, two decimal whole numbers"
    '$(touch X)/1|needs K/N, two decimal whole numbers'
    $'1\n/2|needs K/N, two decimal whole numbers'
)
cases=0
expect_refused() { # NAME WORDS COMMAND...
    local name=$1 words=$2
    shift 2
    set +e
    (cd "$work" && "$@") >"$work/out" 2>"$work/err"
    local status=$?
    set -e
    local err
    err=$(cat "$work/err")
    [[ $status -eq 2 ]] || fail "$name: status $status, not 2 ($err)"
    [[ $(wc -l <"$work/err") -eq 1 ]] || fail "$name: not one line on stderr: $err"
    [[ $err == *"$words"* ]] || fail "$name: '$err' does not say '$words'"
    [[ ! -s $work/out ]] || fail "$name: wrote on stdout: $(cat "$work/out")"
    [[ ! -e $work/X ]] || fail "$name: ran a command"
    cases=$((cases + 1))
}

for program in "${programs[@]}"; do
    IFS='|' read -r -a words <<<"$program"
    name=${words[0]}
    command=("${words[@]:1}")
    for entry in "${shards[@]}"; do
        value=${entry%|*} why=${entry##*|}
        expect_refused "$name --shard '$value'" "$name: --shard $why" "${command[@]}" --shard "$value"
    done
    expect_refused "$name --shard without a value" "$name: --shard needs a value" "${command[@]}" --shard
done

# Fewer items than shards, and what does not shard.
expect_refused "bms-soak 2 passes in 3 shards" "bms-soak: --passes 2 cannot be shared among 3 shards" \
    "$soak" --passes 2 --shard 1/3
if [[ $soak_emu != - ]]; then
    expect_refused "bms-soak-emu sweep in shards" "bms-soak-emu: --shard does not go with --limit-sweep" \
        "$soak_emu" "$image" --passes 10 --limit-sweep 5 --shard 1/2
fi
expect_refused "compare_random.sh 2 scenarios in 3 shards" "--count 2 cannot be shared among 3 shards" \
    "$compare" "$gen" "$sim" "$emu" "$image" --count 2 --shard 1/3

# The numbers of the scripts: decimal text, never evaluated.
for option in --count --first --passes; do
    for value in 'k[$(touch X)]' '1+1' '0x10' '' '-1' '1234567890123456'; do
        expect_refused "compare_random.sh $option '$value'" "compare_random.sh: $option needs a decimal whole number" \
            "$compare" "$gen" "$sim" "$emu" "$image" "$option" "$value"
    done
done
for value in 'k[$(touch X)]' '0' '1e3'; do
    expect_refused "fuzz.sh --long '$value'" "fuzz.sh: --long needs a decimal whole number" "$fuzz" --long "$value"
    expect_refused "fuzz.sh --seed '$value'" "fuzz.sh: --seed needs a decimal whole number" \
        "$fuzz" --shard 1/2 --seed "$value"
done
expect_refused "fuzz.sh --seed without a shard" "fuzz.sh: --seed and --work belong to a shard" "$fuzz" --seed 3
expect_refused "fuzz.sh --work without a shard" "fuzz.sh: --seed and --work belong to a shard" "$fuzz" --work "$work/w"
expect_refused "fuzz.sh last seed past 32 bits" "fuzz.sh: --seed 4294967295 leaves no seed for shard 2" \
    "$fuzz" --shard 1/2 --seed 4294967295
for arg in -jobs=4 -workers=2 -fork=2 -seed=7 -artifact_prefix=x/ -merge=1; do
    expect_refused "fuzz.sh shard with $arg" "leave out $arg" "$fuzz" --shard 1/2 -- "$arg"
done
echo "shard options: $cases refusals, each one line and status 2"
