#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build needs, if any are missing (as
# root; otherwise it names them and fails).
#
#   scripts/setup.sh [host|all|bench]
#
#   host     what the virtual microcontroller and its tests need (the default)
#   all      everything: also the cross compiler, the emulator library and
#            the analysis tools
#   bench    all, and what scripts/bench.sh measures with
#   --help   this text
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

host_pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev)
all_pkgs=("${host_pkgs[@]}" gcc-arm-none-eabi gcc-12-source libunicorn-dev libelf-dev
          clang libclang-rt-14-dev cppcheck clang-tidy)
# The manual pages, the sigrok decoder tests and the installation test.
all_pkgs+=(help2man python3 sigrok-cli man-db)
# The documentation's samples run as cram tests (tests/docs); one reads a
# picture's header with file.
all_pkgs+=(python3-cram file)
all_pkgs+=(gdb-multiarch)  # the debug server's session test drives it
# The report plot (python3, above, reads the report for it).
all_pkgs+=(gnuplot-nox fonts-dejavu-core)  # the font the pictures are drawn with (scripts/plot.gp)
# Campaigns in shards on several machines or local slots (docs/robustness.md);
# the tests run the merge of their shards through it.
all_pkgs+=(parallel)
all_pkgs+=(clang-format)  # the format check (scripts/check-format.sh)
# Programs the build finds by itself: pkg-config finds Unicorn and libelf
# for the emulated board, xz unpacks the GCC sources for the target image.
all_pkgs+=(pkg-config xz-utils)

case "$#:${1:-host}" in
    [01]:host) wanted=("${host_pkgs[@]}") ;;
    1:all) wanted=("${all_pkgs[@]}") ;;
    1:bench) wanted=("${all_pkgs[@]}" git time valgrind) ;;
    1:--help | 1:-h) usage; exit 0 ;;
    1:*) echo "setup.sh: unknown argument '${1:0:40}' (usage: scripts/setup.sh [host|all|bench]; --help explains)" >&2; exit 2 ;;
    *) echo "setup.sh: one argument at most (usage: scripts/setup.sh [host|all|bench]; --help explains)" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >&2
apt-get install -y -qq "${missing[@]}" >&2
