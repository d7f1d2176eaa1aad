#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Shows that check_image_stack.py computes what it should and rejects what
# it cannot bound: small programs, compiled for the part with the call
# graph files, each built to have one property, and the figure or failure
# the check must report for it.
#
# Usage: check_image_stack_rejects.sh CHECK_SCRIPT

set -u

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 CHECK_SCRIPT" >&2
    exit 2
fi
check_script=$1

if ! command -v arm-none-eabi-gcc >/dev/null 2>&1; then
    echo "arm-none-eabi-gcc is missing: install the Debian package gcc-arm-none-eabi" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# build NAME FILE... : links the files into $work/NAME/image.elf, with the
# compiler's call graph files beside the objects.
build() {
    local name=$1
    shift
    mkdir -p "$work/$name"
    local objs=() f
    for f in "$@"; do
        arm-none-eabi-gcc -mcpu=cortex-r4 -mthumb -mbig-endian -mfloat-abi=soft -Os -ffreestanding \
            -ffunction-sections -fcallgraph-info=su -c "$work/$f" -o "$work/$name/${f%.*}.o" \
            -dumpbase "$work/$name/${f%.*}" || return 1
        objs+=("$work/$name/${f%.*}.o")
    done
    arm-none-eabi-gcc -mcpu=cortex-r4 -mbig-endian -mbe32 -nostdlib -Wl,-e,_c_int00 -Wl,--gc-sections \
        -Wl,-Map="$work/$name/image.map" "${objs[@]}" -o "$work/$name/image.elf"
}

# expect NAME TEXT [CHECK-OPTIONS...]: the check's output for image NAME
# contains TEXT, and the check exits 0 for an "ok:"/"stack:" text, 1 for a
# "FAIL:" text.
expect() {
    local name=$1 text=$2 out rc want
    shift 2
    out=$(python3 "$check_script" "$@" "$work/$name/image.elf" "$work/$name/image.map" 2>&1)
    rc=$?
    want=0
    [[ $text == FAIL:* ]] && want=1
    if [ $rc -eq $want ] && grep -qF -- "$text" <<<"$out"; then
        echo "ok:   $name: $text"
    else
        echo "FAIL: $name: wanted '$text' and exit $want, got exit $rc"
        sed 's/^/      /' <<<"$out"
        failures=$((failures + 1))
    fi
}

cat >"$work/chain.c" <<'C'
volatile int sink;
__attribute__((noinline)) void leaf(void) { volatile char buf[40]; buf[0] = 1; sink = buf[0]; }
__attribute__((noinline)) void small(void) { sink = 1; }
int main(void) { volatile char b[16]; b[0] = 2; small(); leaf(); return b[0]; }
void _c_int00(void) { main(); for (;;) {} }
C
build chain chain.c
frames() { awk -v f="$1" '$1 == "node:" && $4 == "\"" f "\"" { match($0, /[0-9]+ bytes/); print substr($0, RSTART, RLENGTH - 6) }' "$work"/chain/*.ci; }
sum=$(($(frames _c_int00) + $(frames main) + $(frames leaf)))
expect chain "system stack $sum bytes: _c_int00 ($(frames _c_int00)) > main ($(frames main)) > leaf ($(frames leaf))" \
    --irq-entries ""
expect chain "FAIL: worst-case stack within budget ($sum > $((sum - 1)))" --irq-entries "" --budget $((sum - 1))

cat >"$work/recursion.c" <<'C'
volatile int sink;
__attribute__((noipa)) int down(int n) { volatile int b = n; return n > 0 ? down(n - 1) + b : 0; }
int main(void) { return down(sink); }
void _c_int00(void) { main(); for (;;) {} }
C
build recursion recursion.c
expect recursion "FAIL: recursion: down calls itself" --irq-entries ""

cat >"$work/unknown.c" <<'C'
int main(void) { ((void (*)(void))(*(volatile unsigned *)0x1000))(); return 0; }
void _c_int00(void) { main(); for (;;) {} }
C
build unknown unknown.c
expect unknown "FAIL: indirect call in main and no function has its address taken" --irq-entries ""

# An indirect call counts the deepest function whose address is taken.
cat >"$work/pointer.c" <<'C'
volatile int sink;
__attribute__((noinline)) void shallow(void) { sink = 1; }
__attribute__((noinline)) void deep(void) { volatile char buf[200]; buf[0] = 1; sink = buf[0]; }
void (*volatile hook)(void) = shallow;
void (*volatile other)(void) = deep;
int main(void) { hook(); return 0; }
void _c_int00(void) { main(); for (;;) {} }
C
build pointer pointer.c
expect pointer "> main ($(awk '$4 == "\"main\"" { match($0, /[0-9]+ bytes/); print substr($0, RSTART, RLENGTH - 6) }' "$work"/pointer/*.ci)) > deep (" \
    --irq-entries ""

cat >"$work/dynamic.c" <<'C'
volatile int sink;
__attribute__((noinline)) void vla(int n) { volatile char b[n]; b[0] = 1; sink = b[0]; }
int main(void) { vla(sink); return 0; }
void _c_int00(void) { main(); for (;;) {} }
C
build dynamic dynamic.c
expect dynamic "FAIL: frame of vla has a dynamic size" --irq-entries ""

# A variadic function: the compiler's figure leaves out the register save
# area its code pushes; the check counts what the code reserves.
cat >"$work/variadic.c" <<'C'
#include <stdarg.h>
volatile int sink;
__attribute__((noinline)) int sum(int n, ...)
{
    va_list ap;
    va_start(ap, n);
    int s = 0;
    for (int i = 0; i < n; i++) {
        s += va_arg(ap, int);
    }
    va_end(ap);
    return s;
}
int main(void) { return sum(3, sink, 2, 3); }
void _c_int00(void) { main(); for (;;) {} }
C
build variadic variadic.c
compiler=$(awk '$4 == "\"sum\"" { match($0, /[0-9]+ bytes/); print substr($0, RSTART, RLENGTH - 6) }' "$work"/variadic/*.ci)
pushed=$(arm-none-eabi-objdump -d --no-show-raw-insn "$work/variadic/image.elf" | awk '/<sum>:/ { f = 1; next } f && /^$/ { exit }
    f && $2 ~ /^push/ { n = split($0, r, ","); total += 4 * n } f && $2 ~ /^sub/ && $3 ~ /^sp,/ { v = $NF; sub(/.*#/, "", v); total += v }
    END { print total + 0 }')
expect variadic "note: sum: the compiler counts $compiler bytes, its code reserves $pushed" --irq-entries ""
expect variadic "> sum ($pushed)" --irq-entries ""

# A call the compiler does not know of (inline assembly) is still followed.
cat >"$work/hidden.c" <<'C'
volatile int sink;
__attribute__((noinline, used)) void hidden(void) { volatile char buf[96]; buf[0] = 1; sink = buf[0]; }
__attribute__((noinline)) int main(void) { __asm__ volatile("bl hidden" ::: "r0", "r1", "r2", "r3", "r12", "lr", "memory"); return 0; }
void _c_int00(void) { main(); for (;;) {} }
C
build hidden hidden.c
expect hidden "> main (" --irq-entries ""
expect hidden "> hidden (" --irq-entries ""

# Assembly: an interrupt entry pushing six words for a C handler, on the
# IRQ stack, added to the system stack's worst case.
cat >"$work/irq.S" <<'S'
    .syntax unified
    .arm
    .section .text.irqEntry, "ax", %progbits
    .global irqEntry
    .type irqEntry, %function
irqEntry:
    push    {r0-r3, r12, lr}
    bl      handler
    pop     {r0-r3, r12, lr}
    subs    pc, lr, #4
    .size irqEntry, . - irqEntry
S
cat >"$work/handler.c" <<'C'
volatile int sink;
void irqEntry(void);
void handler(void) { volatile char b[8]; b[0] = 1; sink = b[0]; }
int main(void) { sink = (int)(unsigned)irqEntry; return 0; }
void _c_int00(void) { main(); for (;;) {} }
C
build irq irq.S handler.c
handler=$(awk '$4 == "\"handler\"" { match($0, /[0-9]+ bytes/); print substr($0, RSTART, RLENGTH - 6) }' "$work"/irq/*.ci)
expect irq "IRQ stack $((24 + handler)) bytes: irqEntry (24) > handler ($handler)" --irq-entries irqEntry
expect irq "FAIL: interrupt entry missingEntry not in the image" --irq-entries missingEntry

# An assembly routine that moves the stack pointer by a register.
cat >"$work/wild.S" <<'S'
    .syntax unified
    .thumb
    .section .text.wild, "ax", %progbits
    .global wild
    .type wild, %function
    .thumb_func
wild:
    mov     sp, r0
    bx      lr
    .size wild, . - wild
S
cat >"$work/wildcall.c" <<'C'
void wild(void);
int main(void) { wild(); return 0; }
void _c_int00(void) { main(); for (;;) {} }
C
build wild wild.S wildcall.c
expect wild "FAIL: wild moves the stack pointer in a way this check cannot bound" --irq-entries ""

if [ $failures -ne 0 ]; then
    echo "$failures case(s) not as expected"
    exit 1
fi
echo "every case computed or rejected as expected"
