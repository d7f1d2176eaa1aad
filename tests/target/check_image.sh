#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Checks the target image: a 32-bit big-endian ARM executable in BE32 byte
# order (instructions big-endian too), soft-float with no floating-point
# instruction, entered at _c_int00, exception vectors at address 0, every
# symbol resolved, no heap, the busy-wait delays real global functions, and
# within the memory budget (6 KiB of flash, 128 bytes of RAM without
# stacks).
#
# Usage: check_image.sh [--kv] IMAGE.elf
# Prints one line per check and the size figures; exits 1 if any check
# fails. With --kv it prints the figures as key=value lines instead
# (flash_bytes, flash_budget_bytes, flash_code_bytes, data_bytes, ram_bytes,
# ram_budget_bytes, bss_bytes, stacks_bytes) and the failed checks on
# standard error.

set -u

FLASH_BUDGET=6144
RAM_BUDGET=128
RAM_START=$((0x08000000))
RAM_END=$((0x08008000))
FLASH_END=$((0x00040000))

kv=false
if [ "${1:-}" = --kv ]; then
    kv=true
    shift
fi
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 [--kv] IMAGE.elf" >&2
    exit 2
fi
elf=$1

# Tools: binutils of the cross toolchain.
if ! command -v arm-none-eabi-readelf >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y binutils-arm-none-eabi >/dev/null
    fi
    if ! command -v arm-none-eabi-readelf >/dev/null 2>&1; then
        echo "arm-none-eabi-readelf is missing: install the Debian package binutils-arm-none-eabi" >&2
        exit 2
    fi
fi
READELF=arm-none-eabi-readelf
NM=arm-none-eabi-nm
OBJDUMP=arm-none-eabi-objdump

failures=0
# text LINE: a line of the text, which --kv leaves out.
text() { $kv || echo "$*"; }
pass() { text "ok:   $*"; }
fail() {
    if $kv; then echo "FAIL: $*" >&2; else echo "FAIL: $*"; fi
    failures=$((failures + 1))
}
check() { # check CONDITION-RESULT DESCRIPTION
    if [ "$1" = 0 ]; then pass "$2"; else fail "$2"; fi
}

header=$($READELF -h "$elf" 2>/dev/null)
field() { sed -n "s/^ *$1: *//p" <<<"$header"; }

# --- ELF header ---------------------------------------------------------
[ "$(field Class)" = ELF32 ]; check $? "32-bit ELF"
[[ "$(field Data)" == *"big endian"* ]]; check $? "big-endian data"
[ "$(field Machine)" = ARM ]; check $? "ARM machine"
[[ "$(field Type)" == EXEC* ]]; check $? "executable"

flags_hex=$(field Flags | sed -n 's/^\(0x[0-9a-fA-F]*\).*/\1/p')
flags=$((${flags_hex:-0}))
[ $((flags >> 24)) -eq 5 ]; check $? "EABI version 5 (e_flags ${flags_hex:-?})"
[ $((flags & 0x00800000)) -eq 0 ]; check $? "BE32: no EF_ARM_BE8 in e_flags"
[ $((flags & 0x00000200)) -ne 0 ]; check $? "EF_ARM_ABI_FLOAT_SOFT in e_flags"
[ $((flags & 0x00000400)) -eq 0 ]; check $? "no EF_ARM_ABI_FLOAT_HARD in e_flags"

# --- Build attributes and instructions: no floating-point hardware -------
attrs=$($READELF -A "$elf" 2>/dev/null)
! grep -qE 'Tag_FP_arch|Tag_ABI_VFP_args|Tag_Advanced_SIMD_arch|Tag_MVE_arch' <<<"$attrs"
check $? "build attributes name no FPU, SIMD or VFP argument passing"
grep -q 'Tag_CPU_arch_profile: Realtime' <<<"$attrs" && grep -q 'Tag_CPU_arch: v7' <<<"$attrs"
check $? "build attributes: ARMv7-R"

disasm=$($OBJDUMP -d --no-show-raw-insn "$elf" 2>/dev/null)
fp_insns=$(grep -P '^\s+[0-9a-f]+:\t(v[a-z0-9]+(\.[a-z0-9.]+)?|fmxr|fmrx|fmstat)(\s|$)' <<<"$disasm" | head -n 3 | tr -s '\t\n' '  ')
[ -z "$fp_insns" ]; check $? "no floating-point instruction${fp_insns:+: $fp_insns}"

# --- Symbols --------------------------------------------------------------
symbols=$($NM "$elf" 2>/dev/null)
symaddr() { awk -v n="$1" '$3 == n { print $1; exit }' <<<"$symbols"; }

undefined=$($NM -u "$elf" 2>/dev/null | awk '{ print $NF }' | tr '\n' ' ')
[ -z "$undefined" ]; check $? "no undefined symbols${undefined:+: $undefined}"

heap=$(awk '{ print $NF }' <<<"$symbols" |
    grep -iE '^_*(malloc|free|calloc|realloc|memalign|sbrk)(_r)?$|heap|^_?_?end_?_?$' | tr '\n' ' ')
[ -z "$heap" ]; check $? "no heap symbols${heap:+: $heap}"

sections=$($READELF -S -W "$elf" 2>/dev/null | sed -n 's/^ *\[ *[0-9]*\] //p' | awk '$1 != "NULL"')
! grep -qi 'heap' <<<"$(awk '{ print $1 }' <<<"$sections")"; check $? "no heap section"

entry=$(($(field 'Entry point address')))
c_int00=$(symaddr _c_int00)
[ -n "$c_int00" ] && [ "$entry" -eq $((0x$c_int00)) ]
check $? "entry point $(printf 0x%x "$entry") is _c_int00${c_int00:+ (0x$c_int00)}"

# --- Vectors and instruction byte order ------------------------------------
read -r vec_type vec_addr vec_off vec_size vec_flags < <(awk '$1 == ".intvecs" { print $2, $3, $4, $5, $7 }' <<<"$sections")
[ "${vec_type:-}" = PROGBITS ] && [ "$((0x${vec_addr:-1}))" -eq 0 ] && [ "$((0x${vec_size:-0}))" -ge 32 ] &&
    [[ "${vec_flags:-}" == *AX* ]]
check $? "vectors section .intvecs at address 0 (${vec_size:+0x$vec_size bytes, flags $vec_flags})"

# Reads the 32-bit word at image address ADDR of the section with file
# offset OFF and address BASE, as big-endian bytes: what the core fetches.
word_be() { # word_be ADDR BASE OFF
    local bytes
    bytes=$(od -An -tx1 -v -j $(($1 - $2 + $3)) -N 4 "$elf" | tr -d ' \n')
    echo $((0x${bytes:-0}))
}
# Target of an ARM-state B at ADDR whose word is W, or -1.
branch_target() {
    local w=$2
    if [ $(((w >> 24) & 0xFF)) -ne $((0xEA)) ]; then
        echo -1
        return
    fi
    local imm=$((w & 0xFFFFFF))
    [ $imm -ge $((0x800000)) ] && imm=$((imm - 0x1000000))
    echo $(($1 + 8 + imm * 4))
}
if [ -n "${vec_off:-}" ]; then
    base=$((0x$vec_addr))
    off=$((0x$vec_off))
    reset_word=$(word_be 0 "$base" "$off")
    [ -n "$c_int00" ] && [ "$(branch_target 0 "$reset_word")" -eq $((0x$c_int00)) ]
    check $? "reset vector read big-endian is 'b _c_int00' ($(printf 0x%08x "$reset_word"))"

    irq_word=$(word_be 0x18 "$base" "$off")
    [ "$irq_word" -eq $((0xE51FF1B0)) ]
    check $? "IRQ vector is 'ldr pc, [pc, #-0x1b0]' through IRQVECREG ($(printf 0x%08x "$irq_word"))"

    bad=""
    for v in 0x04:undefEntry 0x08:svcEntry 0x0C:prefetchEntry 0x10:dataEntry 0x14:reservedEntry 0x1C:fiqEntry; do
        a=$((${v%%:*}))
        name=${v#*:}
        target=$(branch_target $a "$(word_be $a "$base" "$off")")
        sym=$(symaddr "$name")
        if [ -z "$sym" ] || [ "$target" -ne $((0x$sym)) ]; then
            bad="$bad $name"
        fi
    done
    [ -z "$bad" ]; check $? "exception vectors branch to their own parking loops${bad:+; wrong:$bad}"
else
    fail "reset vector: no .intvecs section to read"
fi

# Parking loops: each a branch to itself.
read -r text_addr text_off < <(awk '$1 == ".text" { print $3, $4 }' <<<"$sections")
bad=""
for name in undefEntry svcEntry prefetchEntry dataEntry reservedEntry fiqEntry mainReturned; do
    sym=$(symaddr "$name")
    if [ -z "$sym" ] || [ -z "${text_addr:-}" ] ||
        [ "$(word_be $((0x$sym)) $((0x$text_addr)) $((0x$text_off)))" -ne $((0xEAFFFFFE)) ]; then
        bad="$bad $name"
    fi
done
[ -z "$bad" ]; check $? "parking loops are branches to themselves${bad:+; wrong:$bad}"

# Thumb code stored big-endian too (BE8 would store each halfword
# little-endian): _enable_IRQ is 'cpsie i; bx lr' = b662 4770.
sym=$(symaddr _enable_IRQ)
if [ -n "$sym" ] && [ -n "${text_addr:-}" ]; then
    w=$(word_be $((0x$sym & ~1)) $((0x$text_addr)) $((0x$text_off)))
    [ "$w" -eq $((0xB6624770)) ]
    check $? "Thumb instructions big-endian: _enable_IRQ reads b6624770 ($(printf %08x "$w"))"
else
    fail "Thumb instructions big-endian: no _enable_IRQ"
fi

# --- Busy-wait delays: real global functions, called ----------------------
for name in delayms delayus; do
    $READELF -s -W "$elf" | awk -v n="$name" '$8 == n && $4 == "FUNC" && $5 == "GLOBAL" && $7 != "UND" { f = 1 } END { exit !f }' &&
        grep -qP "\tbl(x)?\s+[0-9a-f]+ <$name>" <<<"$disasm"
    check $? "$name is a global function and is called"
done

# --- Soft-float: the floating-point operations of getCellVoltage and of the
# printf call (int to double, double multiply, double to float, float add,
# float to double) are calls to the libgcc routines.
bad=""
for name in __aeabi_i2d __aeabi_dmul __aeabi_d2f __aeabi_fadd __aeabi_f2d; do
    sym=$(symaddr "$name")
    if [ -z "$sym" ] || ! grep -qP "\tbl\s+$(printf %x $((0x$sym))) <" <<<"$disasm"; then
        bad="$bad $name"
    fi
done
[ -z "$bad" ]; check $? "soft-float routines linked and called${bad:+; missing:$bad}"

# --- Memory budget ---------------------------------------------------------
# Flash holds every allocated section with contents (the initialised data
# as its load image); RAM the allocated sections in RAM except the stacks.
budget=$(awk -v rs=$RAM_START -v re=$RAM_END -v fe=$FLASH_END '
    function hex(s,    i, v) {
        v = 0
        for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
        return v
    }
    NF == 10 && $7 ~ /A/ {
        addr = hex($3); size = hex($5)
        inram = addr >= rs && addr + size <= re
        if ($2 != "NOBITS") flash += size
        if ($1 == ".stacks") { stacks += size; next }
        if (inram) ram += size
        else if ($2 == "NOBITS" || addr + size > fe) outside = outside " " $1
        if (inram && $2 != "NOBITS") data += size
        if (inram && $2 == "NOBITS") bss += size
    }
    END { printf "%d %d %d %d %d %s\n", flash, ram, data, bss, stacks, outside }' <<<"$sections")
read -r flash ram data bss stacks outside <<<"$budget"
text "size: flash $flash bytes of $FLASH_BUDGET (code and constants $((flash - data)), data image $data)"
text "size: RAM $ram bytes of $RAM_BUDGET (initialised $data, zeroed $bss); stacks $stacks bytes, not counted"
if $kv; then
    printf '%s\n' "flash_bytes=$flash" "flash_budget_bytes=$FLASH_BUDGET" "flash_code_bytes=$((flash - data))" \
        "data_bytes=$data" "ram_bytes=$ram" "ram_budget_bytes=$RAM_BUDGET" "bss_bytes=$bss" "stacks_bytes=$stacks"
fi
[ -z "${outside:-}" ]; check $? "every allocated section inside flash or RAM${outside:+; outside: $outside}"
[ "${stacks:-0}" -gt 0 ]; check $? "stacks in their own section .stacks"
[ "$flash" -le $FLASH_BUDGET ]; check $? "flash within budget ($flash <= $FLASH_BUDGET)"
[ "$ram" -le $RAM_BUDGET ]; check $? "RAM within budget ($ram <= $RAM_BUDGET)"

if [ $failures -ne 0 ]; then
    if $kv; then echo "$failures check(s) failed for $elf" >&2; else echo "$failures check(s) failed for $elf"; fi
    exit 1
fi
text "all checks passed for $elf"
