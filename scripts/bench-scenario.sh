#!/usr/bin/env bash
# Benchmark of the scenario reader: for each shape of text that costs it
# most, as large as a scenario file may be, the time to take or refuse it
# and the most heap it held at once, beside the text's size.
#
#   scripts/bench-scenario.sh [MiB]    texts of MiB MiB (1 to 16, default 16)
#
# Builds bms-scenario-bench in the host build (build/host) first.
set -euo pipefail
cd "$(dirname "$0")/.."

mib=${1:-16}
[[ "$mib" =~ ^[0-9]+$ ]] && [ "$mib" -ge 1 ] && [ "$mib" -le 16 ] || {
    echo "bench-scenario.sh: MiB is a whole number from 1 to 16" >&2; exit 2; }
cmake --preset host >/dev/null
cmake --build --preset host --target bms-scenario-bench >/dev/null
build/host/device/bms-scenario-bench "$mib"
