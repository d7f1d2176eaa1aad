#!/usr/bin/env bash
# The full soak: the firmware's main loop on the virtual microcontroller for
# a million passes against a device with random faults, checked pass by
# pass (see tests/soak/soak.cpp and docs/robustness.md).
#
#   scripts/soak.sh [--passes N] [--seed S]    (defaults 1000000 and 1)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
passes=1000000
seed=1
while [ $# -gt 0 ]; do
    case "$1" in
        --passes|--seed)
            [ $# -ge 2 ] || { echo "soak.sh: $1 needs a value" >&2; exit 2; }
            [ "$1" = --passes ] && passes="$2" || seed="$2"
            shift 2 ;;
        *) echo "soak.sh: unknown argument '$1' (usage: soak.sh [--passes N] [--seed S])" >&2; exit 2 ;;
    esac
done

cd "$root"
scripts/setup.sh host
cmake --preset host >/dev/null
cmake --build build/host --target bms-soak >/dev/null
exec "$root/build/host/tests/soak/bms-soak" --passes "$passes" --seed "$seed"
