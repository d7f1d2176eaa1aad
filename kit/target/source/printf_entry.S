/* SPDX-License-Identifier: Apache-2.0 */
/* printf's variadic entry for the image, in place of the runtime's C++ one
   (runtime/source/rt_printf_entry.cpp), whose compiled form reserves 32
   bytes of stack: this one reserves 16 on the deepest path of the image.

   The variable arguments after the format (r0) are r1-r3 and then the
   caller's stack; pushing r1-r3 makes them one contiguous list that ends
   where the caller's stack arguments begin, which is what a va_list points
   into. The caller's sp is 8-byte aligned, so the r2 slot is too, as a
   double or long long argument (passed in r2:r3 after the format) needs.
   rt_vprintf(fmt, ap) gets the va_list, a pointer to the r1 slot, in r1. */

    .syntax unified
    .thumb

    .section .text.rt_printf, "ax", %progbits
    .global rt_printf
    .type rt_printf, %function
    .thumb_func
rt_printf:
    push    {r1, r2, r3}
    push    {lr}
    add     r1, sp, #4
    bl      rt_vprintf
    ldr     lr, [sp], #4
    add     sp, sp, #12
    bx      lr
    .size rt_printf, . - rt_printf
