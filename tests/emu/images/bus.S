/* SPDX-License-Identifier: Apache-2.0 */
@ Byte order through the peripheral bus: a word, halfwords and bytes stored
@ to and loaded from timer compare 0 (a plain register). Results at RAM:
@ +0 word read back, +4..+7 the four bytes loaded, +8/+12 the two halfwords,
@ +16 the word after a byte store to offset 1, +20 after a halfword store
@ to offset 2; +24 = 1 when done.
    .include "board.inc"
    VECTORS
reset:
    STACKS
    ldr     r0, =RTI + 0x50
    ldr     r4, =RAM
    ldr     r1, =0x11223344
    str     r1, [r0]
    ldr     r2, [r0]
    str     r2, [r4]
    ldrb    r2, [r0]
    strb    r2, [r4, #4]
    ldrb    r2, [r0, #1]
    strb    r2, [r4, #5]
    ldrb    r2, [r0, #2]
    strb    r2, [r4, #6]
    ldrb    r2, [r0, #3]
    strb    r2, [r4, #7]
    ldrh    r2, [r0]
    str     r2, [r4, #8]
    ldrh    r2, [r0, #2]
    str     r2, [r4, #12]
    mov     r1, #0xAA
    strb    r1, [r0, #1]
    ldr     r2, [r0]
    str     r2, [r4, #16]
    ldr     r1, =0xBEEF
    strh    r1, [r0, #2]
    ldr     r2, [r0]
    str     r2, [r4, #20]
    mov     r1, #1
    str     r1, [r4, #24]
    b       .
