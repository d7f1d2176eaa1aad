#!/bin/bash
# Builds tests/target/kit_emulation.cpp for the host, on the emulated
# board's ELF reader, memory map and semihosting (emu/), and runs it on the
# target image.
#
# Usage: run_kit_emulation.sh OUTPUT_DIR IMAGE.elf

set -u

if [ $# -ne 2 ] || [ ! -f "$2" ]; then
    echo "usage: $0 OUTPUT_DIR IMAGE.elf" >&2
    exit 2
fi
out=$1
elf=$2
here=$(cd "$(dirname "$0")" && pwd)
emu="$here/../../emu"

have() {
    missing=""
    command -v c++ >/dev/null 2>&1 || missing="$missing g++"
    [ -f /usr/include/unicorn/unicorn.h ] || missing="$missing libunicorn-dev"
    [ -f /usr/include/gelf.h ] || missing="$missing libelf-dev"
}
have
if [ -n "$missing" ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y $missing >/dev/null
    have
fi
if [ -n "$missing" ]; then
    echo "missing Debian packages: install$missing (apt-get install -y$missing)" >&2
    exit 2
fi

mkdir -p "$out" || exit 2
c++ -std=c++20 -O1 -Wall -Wextra -Werror -I"$emu/include" -o "$out/kit_emulation" "$here/kit_emulation.cpp" \
    "$emu/source/elf_image.cpp" "$emu/source/guest_memory.cpp" "$emu/source/engine.cpp" \
    "$emu/source/semihosting.cpp" -lunicorn -lelf || exit 2
exec "$out/kit_emulation" "$elf"
