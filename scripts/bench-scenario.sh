#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Benchmark of the scenario reader: for each shape of text that costs it
# most, as large as a scenario file may be, the time to take or refuse it
# and the most heap it held at once, beside the text's size.
#
#   scripts/bench-scenario.sh [MiB]
#
#   MiB      size of the texts, 1 to 16 (default 16)
#   --help   this text
#
# Builds bms-scenario-bench in the host build (build/host) first.
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

cd "$(dirname "$0")/.."
case "$#:${1:-}" in
    1:--help | 1:-h) usage; exit 0 ;;
    0: | 1:*) ;;
    *) echo "bench-scenario.sh: one argument at most, the size in MiB (--help explains)" >&2; exit 2 ;;
esac
mib=${1:-16}
[[ "$mib" =~ ^[0-9]+$ ]] && [ "$mib" -ge 1 ] && [ "$mib" -le 16 ] || {
    echo "bench-scenario.sh: MiB is a whole number from 1 to 16, not '${mib:0:40}' (--help explains)" >&2; exit 2; }
cmake --preset host >/dev/null
cmake --build --preset host --target bms-scenario-bench >/dev/null
build/host/device/bms-scenario-bench "$mib"
