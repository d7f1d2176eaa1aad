# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Sourced by the scripts that run a campaign in shards (--shard K/N):
# tests/emu/compare_random.sh and scripts/fuzz.sh. The soak programs read
# --shard the same way (tests/soak/soak_common.cpp), and
# scripts/merge-campaign.py adds the shards up.
#
#   . scripts/campaign.sh      (in bash; run by itself, --help prints this)

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then  # run, not sourced
    [[ $* == --help || $* == -h ]] || { echo "campaign.sh: sourced by scripts, not run (--help explains)" >&2; exit 2; }
    sed -n '2,/^$/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 0
fi

campaign_max_shards=10000

# Text from the command line for a message: what is not printable shown as
# "?", cut after 40 characters.
campaign_shown() {
    local text=${1:0:40}
    text=${text//[^[:print:]]/?}
    [[ ${#1} -le 40 ]] || text+=...
    printf '%s' "$text"
}

# campaign_number PROGRAM OPTION VALUE MIN MAX: VALUE is a decimal whole
# number from MIN to MAX (at most 15 digits, well within shell arithmetic).
# Prints the number, or one line on stderr and returns 1.
campaign_number() {
    local program=$1 option=$2 value=$3 min=$4 max=$5
    if [[ $value =~ ^[0-9]{1,15}$ ]] && ((10#$value >= min && 10#$value <= max)); then
        echo $((10#$value))
        return 0
    fi
    echo "$program: $option needs a decimal whole number from $min to $max (got '$(campaign_shown "$value")')" >&2
    return 1
}

# campaign_shard PROGRAM TEXT: TEXT is K/N, two decimal whole numbers with
# 1 <= K <= N <= campaign_max_shards. Sets shard_k and shard_n, or prints
# one line on stderr and returns 1.
campaign_shard() {
    local program=$1 text=$2 why k n
    if [[ ! $text =~ ^([0-9]{1,5})/([0-9]{1,5})$ ]]; then
        why="needs K/N, two decimal whole numbers"
    else
        k=$((10#${BASH_REMATCH[1]})) n=$((10#${BASH_REMATCH[2]}))
        if ((n < 1 || n > campaign_max_shards)); then
            why="N must be from 1 to $campaign_max_shards"
        elif ((k < 1 || k > n)); then
            why="K must be from 1 to N"
        else
            shard_k=$k shard_n=$n
            return 0
        fi
    fi
    echo "$program: --shard $why (got '$(campaign_shown "$text")')" >&2
    return 1
}

# The part of TOTAL items (passes, scenarios) that shard K of N takes: an
# even share, the first (TOTAL mod N) shards one more; and where it starts
# when the items are counted from FIRST.
campaign_share() { echo $(($1 / $3 + ($2 <= $1 % $3 ? 1 : 0))); }                      # TOTAL K N
campaign_first() { echo $(($1 + ($3 - 1) * ($2 / $4) + ($3 - 1 < $2 % $4 ? $3 - 1 : $2 % $4))); }  # FIRST TOTAL K N
