#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The full soak: the firmware's main loop against a device with random
# faults from the shared engine, checked pass by pass (tests/soak/soak.cpp,
# tests/soak/soak_emu.cpp and docs/robustness.md).
#
#   scripts/soak.sh [--passes N] [--seed S] [--jitter NS] [--shard K/N]
#         on the virtual microcontroller (defaults 1000000 passes, seed 1, no jitter)
#   scripts/soak.sh --emu [--passes N] [--seed S] [--jitter NS] [--limit-sweep STEP_NS] [--shard K/N]
#         the target image on the emulated board (defaults 100000 passes, seed 1,
#         40000 ns of jitter; builds the image too)
#
# --shard K/N runs part K of N of the campaign that --passes and --seed give
# (its share of the passes, seed S + K - 1) and ends the summary with the
# record scripts/merge-campaign.py adds up (docs/robustness.md).
#
#   --help   this text
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }


root="$(cd "$(dirname "$0")/.." && pwd)"
emu=0
passes=""
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --help | -h) usage; exit 0 ;;
        --emu) emu=1; shift ;;
        --passes|--seed|--jitter|--limit-sweep|--shard)
            [ $# -ge 2 ] || { echo "soak.sh: $1 needs a value" >&2; exit 2; }
            if [ "$1" = --limit-sweep ] && [ "$emu" -ne 1 ]; then
                echo "soak.sh: --limit-sweep needs --emu (before it)" >&2; exit 2
            fi
            [ "$1" = --passes ] && passes="$2" || args+=("$1" "$2")
            shift 2 ;;
        *) echo "soak.sh: unknown argument '${1:0:40}' (usage: scripts/soak.sh [--emu] [--passes N] [--seed S] [--jitter NS] [--limit-sweep STEP_NS] [--shard K/N]; --help explains)" >&2; exit 2 ;;
    esac
done

cd "$root"
if [ "$emu" -eq 1 ]; then
    scripts/setup.sh all  # the cross compiler and the emulator library
    cmake --preset target >/dev/null
    cmake --build --preset target >/dev/null
    cmake --preset host >/dev/null
    cmake --build build/host --target bms-soak-emu >/dev/null
    exec "$root/build/host/tests/soak/bms-soak-emu" "$root/build/target/bms-target.elf" \
        --passes "${passes:-100000}" "${args[@]}"
fi
scripts/setup.sh host
cmake --preset host >/dev/null
cmake --build build/host --target bms-soak >/dev/null
exec "$root/build/host/tests/soak/bms-soak" --passes "${passes:-1000000}" "${args[@]}"
