/* SPDX-License-Identifier: Apache-2.0 */
/* Stack painting for a variant of the target image. Before main, a static
   constructor fills the system stack below its own frame and the whole IRQ
   stack with a pattern; after each line the console writes (the image is
   linked with --wrap=rtConsoleWrite) it prints the deepest each stack has
   been written so far:

       stack painted: system 432 bytes, IRQ 32 bytes

   Each measurement is taken before the report runs, at the depth of the
   console write (far above the formatter's deepest frames); after the
   report the system stack below the console write is painted again, so
   the report's own frames never count, and the figure printed is the
   largest measured. */
#include <stddef.h>
#include <stdint.h>

#define PAINT 0x57AC57ACU

/* Stack bounds from the start-up file: the system stack runs from its
   bottom to stackSysTop, the IRQ stack from stackUndTop to stackIrqTop. */
extern uint32_t stackSysBottom[], stackSysTop[], stackUndTop[], stackIrqTop[];

void __real_rtConsoleWrite(const char *text, size_t len);

static void paint(uint32_t *from, uint32_t *to)
{
    for (volatile uint32_t *p = from; p < to; p++) {
        *p = PAINT;
    }
}

/* Paints the system stack from its bottom to a little below the caller's
   frame (room for this function's own). */
__attribute__((noinline)) static void paintBelowCaller(void)
{
    uintptr_t sp;
    __asm__ volatile("mov %0, sp" : "=r"(sp));
    paint(stackSysBottom, (uint32_t *)(sp - 64U));
}

__attribute__((constructor)) static void paintStacks(void)
{
    paintBelowCaller();
    paint(stackUndTop, stackIrqTop);
}

static uint32_t used(const uint32_t *bottom, const uint32_t *top)
{
    const volatile uint32_t *p = bottom;
    while (p < top && *p == PAINT) {
        p++;
    }
    return (uint32_t)((const uint32_t *)top - (const uint32_t *)p) * 4U;
}

static char *decimal(char *out, uint32_t v)
{
    char rev[10];
    int n = 0;
    do {
        rev[n++] = (char)('0' + v % 10U);
        v /= 10U;
    } while (v != 0U);
    while (n > 0) {
        *out++ = rev[--n];
    }
    return out;
}

static char *text(char *out, const char *s)
{
    while (*s != '\0') {
        *out++ = *s++;
    }
    return out;
}

__attribute__((noinline)) static void report(uint32_t sys, uint32_t irq)
{
    char line[64];
    char *p = text(line, "stack painted: system ");
    p = decimal(p, sys);
    p = text(p, " bytes, IRQ ");
    p = decimal(p, irq);
    p = text(p, " bytes\n");
    __real_rtConsoleWrite(line, (size_t)(p - line));
}

static uint32_t deepestSys;
static uint32_t deepestIrq;

void __wrap_rtConsoleWrite(const char *text, size_t len)
{
    uint32_t sys = used(stackSysBottom, stackSysTop);
    uint32_t irq = used(stackUndTop, stackIrqTop);
    deepestSys = sys > deepestSys ? sys : deepestSys;
    deepestIrq = irq > deepestIrq ? irq : deepestIrq;
    __real_rtConsoleWrite(text, len);
    report(deepestSys, deepestIrq);
    paintBelowCaller();
}
