#!/bin/bash
# Builds tests/target/kit_emulation.c for the host (Unicorn CPU emulator)
# and runs it on the target image.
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

missing=""
command -v cc >/dev/null 2>&1 || missing="$missing gcc"
[ -f /usr/include/unicorn/unicorn.h ] || missing="$missing libunicorn-dev"
if [ -n "$missing" ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y $missing >/dev/null
    missing=""
    command -v cc >/dev/null 2>&1 || missing="$missing gcc"
    [ -f /usr/include/unicorn/unicorn.h ] || missing="$missing libunicorn-dev"
fi
if [ -n "$missing" ]; then
    echo "missing Debian packages: install$missing (apt-get install -y$missing)" >&2
    exit 2
fi

mkdir -p "$out" || exit 2
cc -std=gnu11 -O1 -Wall -Wextra -Werror -o "$out/kit_emulation" "$here/kit_emulation.c" -lunicorn || exit 2
exec "$out/kit_emulation" "$elf"
