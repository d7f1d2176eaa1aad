#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Static analysis of the firmware, the driver kits (host and target), the
# runtime, the board models (sim/), the device model (device/), the
# emulated board (emu/, with its debug server), the part's description
# (part/, through the files that include it) and the runners (tools/):
# cppcheck and clang-tidy, each for the host build and for the target. Fails (status 1) on any finding.
#
#   scripts/static-analysis.sh [--build-dir DIR]
#
#   --build-dir DIR   the host build whose compile database is read
#                     (default build/host)
#   --help            this text
#
# The host part reads the compile database of the host build (DIR, default
# build/host; configured here if it has none yet). The target part is given
# the target's flags directly: kit/target, the firmware and the runtime as
# the image compiles them (big-endian Cortex-R4, freestanding, the target
# kit's headers), so no cross build is needed.
#
# cppcheck: --enable=warning,style,performance,portability. Suppressed, each
# for a reason:
#   missingIncludeSystem      system and third-party headers are not analysed
#   cstyleCast                firmware, kits and runtime are plain procedural
#                             C-style code (register blocks, byte buffers)
#   constParameter            firmware and kit signatures are the driver-kit
#                             and device-link interfaces, fixed by their callers
#   variableScope             the firmware declares its locals at the top
#   useStlAlgorithm           a plain loop is kept where it reads as well
# False positives are suppressed where they occur, with a comment why
# (// cppcheck-suppress ID).
#
# clang-tidy: the checks and their reasons are in .clang-tidy; every finding
# is an error.
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/host"
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir)
            [ $# -ge 2 ] || { echo "static-analysis.sh: --build-dir needs a folder" >&2; exit 2; }
            build="$(cd "$2" && pwd)"; shift 2 ;;
        --help | -h) usage; exit 0 ;;
        *) echo "static-analysis.sh: unknown argument '${1:0:40}' (usage: scripts/static-analysis.sh [--build-dir DIR]; --help explains)" >&2; exit 2 ;;
    esac
done
cd "$root"

if ! command -v cppcheck >/dev/null || ! command -v clang-tidy-14 >/dev/null || ! command -v run-clang-tidy-14 >/dev/null; then
    scripts/setup.sh all
fi
if [ ! -f "$build/compile_commands.json" ]; then
    cmake --preset host >/dev/null
fi

jobs="$(nproc)"
[ "$jobs" -le 8 ] || jobs=8  # a shared machine: at most 8 at once
status=0
log="$(mktemp -d)"
trap 'rm -rf "$log"' EXIT

cppcheck_common=(--enable=warning,style,performance,portability --inline-suppr --error-exitcode=1 -q
                 --template='{file}:{line}:{column}: {severity}: {message} [{id}]'
                 --suppress=missingIncludeSystem
                 --suppress="cstyleCast:$root/firmware/*" --suppress="cstyleCast:$root/kit/*"
                 --suppress="cstyleCast:$root/runtime/*"
                 --suppress="constParameter:$root/firmware/*" --suppress="constParameter:$root/kit/*"
                 --suppress="variableScope:$root/firmware/*"
                 --suppress=useStlAlgorithm
                 -j "$jobs")

# The target's view: its kit headers and C library subset, ILP32.
# Paths are absolute throughout, as in the compile database, so that the
# suppressions above match.
target_includes=(-I"$root/kit/target/libc/include" -I"$root/firmware/include" -I"$root/kit/include"
                 -I"$root/kit/target/include" -I"$root/runtime/include")
target_c=("$root"/kit/target/source/*.c "$root"/kit/target/libc/source/*.c)
target_cpp=("$root"/firmware/source/*.cpp "$root"/runtime/source/*.cpp)

echo "== cppcheck: host build (firmware, kit/host, runtime, sim, device, emu, tools)"
cppcheck --project="$build/compile_commands.json" \
    --file-filter="$root/firmware/*" --file-filter="$root/kit/*" --file-filter="$root/runtime/*" \
    --file-filter="$root/sim/*" --file-filter="$root/device/*" --file-filter="$root/emu/*" \
    --file-filter="$root/tools/*" \
    --std=c++20 "${cppcheck_common[@]}" || status=1

echo "== cppcheck: target (kit/target, firmware, runtime)"
cppcheck --platform=unix32 --language=c --std=c11 "${target_includes[@]}" "${cppcheck_common[@]}" \
    "${target_c[@]}" || status=1
cppcheck --platform=unix32 --language=c++ --std=c++20 -Dprintf=rt_printf "${target_includes[@]}" \
    "${cppcheck_common[@]}" "${target_cpp[@]}" || status=1

echo "== clang-tidy: host build (firmware, kit/host, runtime, sim, device, emu, tools)"
# Source folders of this tree, as a regular expression on absolute paths.
root_re="$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')"
# The build's flags are GCC's: clang is told to pass over the warning
# options it does not know (GCC 12's -Wno-restrict, see CMakeLists.txt).
if ! run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -p "$build" -j "$jobs" -quiet \
        -extra-arg=-Wno-unknown-warning-option \
        "^$root_re/(firmware|kit/host|runtime|sim|device|emu|tools)/" >"$log/host.txt" 2>&1; then
    status=1
    # Findings only, without the colour codes.
    sed 's/\x1b\[[0-9;]*m//g' "$log/host.txt" | grep -E '(warning|error):' | sort -u || cat "$log/host.txt"
fi

echo "== clang-tidy: target (kit/target, firmware, runtime)"
target_flags=(--target=armeb-none-eabi -mcpu=cortex-r4 -mthumb -mfloat-abi=soft -ffreestanding -nostdlibinc
              -isystem "$root/kit/target/libc/include" "${target_includes[@]:1}" -Wall -Wextra)
tidy_target() {
    local file="$1"
    case "$file" in
        *.c) clang-tidy-14 --quiet "$file" -- -std=c11 "${target_flags[@]}" ;;
        *) clang-tidy-14 --quiet "$file" -- -std=c++20 -fno-exceptions -fno-rtti -Dprintf=rt_printf "${target_flags[@]}" ;;
    esac
}
for f in "${target_c[@]}" "${target_cpp[@]}"; do
    if ! tidy_target "$f" >"$log/target-$(basename "$f").txt" 2>&1; then
        status=1
        grep -E '(warning|error):' "$log/target-$(basename "$f").txt" || cat "$log/target-$(basename "$f").txt"
    fi
done

if [ "$status" -eq 0 ]; then
    echo "static analysis: no findings"
else
    echo "static analysis: findings above" >&2
fi
exit "$status"
