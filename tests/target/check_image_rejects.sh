#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Shows that check_image.sh rejects images that break its rules: each case
# damages one property of a copy of the real image (or links a small faulty
# one) and expects the check to fail with the matching message. The
# unmodified copy must pass.
#
# Usage: check_image_rejects.sh CHECK_SCRIPT IMAGE.elf

set -u

if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
    echo "usage: $0 CHECK_SCRIPT IMAGE.elf" >&2
    exit 2
fi
check_script=$1
good=$2

for tool in arm-none-eabi-objcopy arm-none-eabi-readelf arm-none-eabi-nm arm-none-eabi-gcc; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "$tool is missing: install the Debian package gcc-arm-none-eabi" >&2
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0

# expect_reject NAME EXPECTED-FAIL-TEXT FILE
expect_reject() {
    local out rc
    out=$(bash "$check_script" "$3" 2>&1)
    rc=$?
    if [ $rc -eq 1 ] && grep -qF "FAIL: $2" <<<"$out"; then
        echo "ok:   $1 rejected ($2)"
    else
        echo "FAIL: $1 not rejected as expected (exit $rc, wanted 'FAIL: $2')"
        sed 's/^/      /' <<<"$out"
        failures=$((failures + 1))
    fi
}

# Writes bytes (two hex digits each) at a file offset.
poke() { # poke FILE OFFSET HEXBYTES...
    local file=$1 offset=$2
    shift 2
    local hex
    hex=$(printf '\\x%s' "$@")
    printf "$hex" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}
peek() { # peek FILE OFFSET COUNT -> hex bytes separated by spaces
    od -An -tx1 -v -j "$2" -N "$3" "$1" | xargs
}
# File offset of an image address inside a section.
file_offset() { # file_offset FILE SECTION ADDRESS
    local addr off
    read -r addr off < <(arm-none-eabi-readelf -S -W "$1" | sed -n 's/^ *\[ *[0-9]*\] //p' |
        awk -v s="$2" '$1 == s { print $3, $4 }')
    echo $(($3 - 0x$addr + 0x$off))
}
symbol() { arm-none-eabi-nm "$1" | awk -v n="$2" '$3 == n { print "0x" $1; exit }'; }
mutant() { cp "$good" "$work/$1.elf" && echo "$work/$1.elf"; }

# Control: the copy itself passes.
cp "$good" "$work/control.elf"
if bash "$check_script" "$work/control.elf" >"$work/control.out" 2>&1; then
    echo "ok:   unmodified image passes"
else
    echo "FAIL: unmodified image does not pass"
    sed 's/^/      /' "$work/control.out"
    failures=$((failures + 1))
fi

# e_flags is the big-endian word at offset 36 of the ELF header.
f=$(mutant be8)
b=$(peek "$f" 37 1)
poke "$f" 37 "$(printf %02x $((0x$b | 0x80)))"
expect_reject "BE8 flag" "BE32: no EF_ARM_BE8" "$f"

f=$(mutant hardfloat)
b=$(peek "$f" 38 1)
poke "$f" 38 "$(printf %02x $(((0x$b & ~0x02) | 0x04)))"
expect_reject "hard-float flag" "EF_ARM_ABI_FLOAT_SOFT in e_flags" "$f"

f=$(mutant little)
poke "$f" 5 01
expect_reject "little-endian header" "big-endian data" "$f"

f=$(mutant entry)
arm-none-eabi-objcopy --set-start "$(symbol "$good" main)" "$f"
expect_reject "entry point elsewhere" "entry point" "$f"

f=$(mutant heap)
arm-none-eabi-objcopy --add-symbol malloc=.text:0x100,global,function "$f"
expect_reject "malloc present" "no heap symbols" "$f"

f=$(mutant novectors)
arm-none-eabi-objcopy --rename-section .intvecs=.vectors "$f" 2>/dev/null
expect_reject "no vectors section" "vectors section .intvecs at address 0" "$f"

# BE8 stores instructions little-endian: swap the bytes of one ARM word and
# of two Thumb halfwords.
f=$(mutant swapped-arm)
o=$(file_offset "$f" .intvecs 0)
read -r b0 b1 b2 b3 <<<"$(peek "$f" "$o" 4)"
poke "$f" "$o" "$b3" "$b2" "$b1" "$b0"
expect_reject "little-endian reset vector" "reset vector read big-endian" "$f"

f=$(mutant swapped-thumb)
o=$(file_offset "$f" .text $(($(symbol "$f" _enable_IRQ) & ~1)))
read -r b0 b1 b2 b3 <<<"$(peek "$f" "$o" 4)"
poke "$f" "$o" "$b1" "$b0" "$b3" "$b2"
expect_reject "little-endian Thumb halfwords" "Thumb instructions big-endian" "$f"

# vadd.f64 d0, d0, d0 (ARM state) in place of the undefined-instruction loop.
f=$(mutant vfp)
o=$(file_offset "$f" .text "$(symbol "$f" undefEntry)")
poke "$f" "$o" ee 30 0b 00
expect_reject "VFP instruction" "no floating-point instruction" "$f"

f=$(mutant delaylocal)
arm-none-eabi-objcopy --localize-symbol delayms "$f"
expect_reject "delayms not global" "delayms is a global function" "$f"

f=$(mutant nodmul)
arm-none-eabi-objcopy --strip-symbol __aeabi_dmul "$f"
expect_reject "soft-float multiply missing" "soft-float routines linked and called" "$f"

head -c 16384 /dev/zero >"$work/pad.bin"
f=$(mutant bigflash)
arm-none-eabi-objcopy --add-section .pad="$work/pad.bin" --set-section-flags .pad=alloc,load,readonly,data \
    --change-section-address .pad=0x10000 "$f" 2>/dev/null
expect_reject "flash over budget" "flash within budget" "$f"

head -c 1024 /dev/zero >"$work/ram.bin"
f=$(mutant bigram)
arm-none-eabi-objcopy --add-section .more="$work/ram.bin" --set-section-flags .more=alloc,data \
    --change-section-address .more=0x08001000 "$f" 2>/dev/null
expect_reject "RAM over budget" "RAM within budget" "$f"

# A small image with a reference nothing defines.
printf '.syntax unified\n.arm\n.global _c_int00\n_c_int00: bl missingFunction\n' >"$work/undef.S"
arm-none-eabi-gcc -mbig-endian -mcpu=cortex-r4 -mbe32 -nostdlib -Wl,-e,_c_int00 \
    -Wl,--unresolved-symbols=ignore-all -Wl,--emit-relocs "$work/undef.S" -o "$work/undef.elf"
expect_reject "undefined symbol" "no undefined symbols" "$work/undef.elf"

if [ $failures -ne 0 ]; then
    echo "$failures case(s) not rejected as expected"
    exit 1
fi
echo "every damaged image rejected"
