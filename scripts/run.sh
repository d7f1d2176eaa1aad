#!/usr/bin/env bash
# Builds the host side if needed and runs bms-sim with the given options:
#   scripts/run.sh [--fast] [--passes N] [--scenario FILE] ...
# Standard output is the firmware's alone; build messages go to stderr.
set -euo pipefail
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
