#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every shell sample of README.md and docs/*.md (and the README's GDB
# session) as cram tests and compares what the commands print with what the
# pages show (samples.py describes the form of a sample).
#   check_samples.sh SOURCE_DIR HOST_BUILD TARGET_BUILD WORK_DIR
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: check_samples.sh SOURCE_DIR HOST_BUILD TARGET_BUILD WORK_DIR" >&2; exit 2; }
source_dir=$(cd "$1" && pwd) host_build=$(cd "$2" && pwd) target_build=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cram=$(command -v cram3 || command -v cram) || {
    echo "cram is missing: install it with apt-get install python3-cram (scripts/setup.sh all)" >&2
    exit 1
}
[ -f "$target_build/bms-target.elf" ] || {
    echo "no target image in $target_build: build it first (cmake --preset target && cmake --build --preset target)" >&2
    exit 1
}

rm -rf -- "$work"
mkdir -p -- "$work"
export BMS_SOURCE_DIR=$source_dir BMS_HOST_BUILD=$host_build BMS_TARGET_BUILD=$(cd "$target_build" && pwd)
python3 "$here/samples.py" "$work/t" "$source_dir/README.md" "$source_dir"/docs/*.md
# cram runs each file in a fresh folder under TMPDIR; the outputs stay
# beside the tests (FILE.t.err) when a sample differs.
cd -- "$work"
TMPDIR=$work "$cram" --shell=/bin/bash t/*.t
