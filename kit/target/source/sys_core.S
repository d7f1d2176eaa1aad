/* SPDX-License-Identifier: Apache-2.0 */
/* Processor core: interrupt mask. Thumb-2, like the C code that calls it. */

    .syntax unified
    .thumb

/* void _enable_IRQ(void): unmasks IRQ (CPSR.I); FIQ stays masked. */
    .section .text._enable_IRQ, "ax", %progbits
    .global _enable_IRQ
    .type _enable_IRQ, %function
    .thumb_func
_enable_IRQ:
    cpsie   i
    bx      lr
    .size _enable_IRQ, . - _enable_IRQ
