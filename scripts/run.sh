#!/usr/bin/env bash
# Builds the host side if needed and runs bms-sim with the given options:
#   scripts/run.sh [--fast] [--passes N] [--scenario FILE] ...
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh host
{ cmake --preset host && cmake --build --preset host --target bms-sim; } >build-run.log 2>&1 ||
    { cat build-run.log >&2; echo "build failed (log above)" >&2; exit 1; }
rm -f build-run.log
exec build/host/tools/bms-sim "$@"
