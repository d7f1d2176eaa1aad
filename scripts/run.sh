#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the host side if needed and runs bms-sim with the given options.
#
#   scripts/run.sh [BMS-SIM OPTIONS]     e.g. --fast --passes N --scenario FILE
#
#   --help   this text; every other argument is bms-sim's (bms-sim --help,
#            once built, lists them: build/host/tools/bms-sim --help)
#
# Standard output is the firmware's alone; build messages go to stderr,
# and a failed build prints its log (build/run-build.log).
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

case "${1:-}" in --help | -h) usage; exit 0 ;; esac
cd "$(dirname "$0")/.."
scripts/setup.sh host
if [[ ! -x build/host/tools/bms-sim ]]; then
    echo "run.sh: building bms-sim (first run; this takes a minute or two)..." >&2
fi
mkdir -p build
log=build/run-build.log
{ cmake --preset host && cmake --build --preset host --target bms-sim; } >"$log" 2>&1 ||
    { cat "$log" >&2; echo "run.sh: the build failed (log above, also in $log)" >&2; exit 1; }
exec build/host/tools/bms-sim "$@"
