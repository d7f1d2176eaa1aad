/* SPDX-License-Identifier: Apache-2.0 */
@ Interrupt round trip: timer compare 1 every 10 us interrupts a Thumb loop
@ that keeps r6 = 2 * r5 and r7 = r5 + 1000. The ARM handler records, for
@ its first 16 entries, SPSR, LR, its own CPSR and the free-running counter
@ at RAM + 0x100 + 16 * n; the entry count is at RAM + 0x80.
    .include "board.inc"
    VECTORS
reset:
    STACKS
    CLOCKS
    IRQ_CHANNEL 3, handler
    ldr     r0, =RTI
    mov     r1, #7
    str     r1, [r0, #0x18]          @ CPUC0: 5 MHz
    mov     r1, #50
    str     r1, [r0, #0x58]          @ COMP1: 10 us
    str     r1, [r0, #0x5C]          @ UDCP1
    mov     r1, #2
    str     r1, [r0, #0x80]          @ SETINTENA: compare 1
    mov     r1, #1
    str     r1, [r0, #0x00]          @ GCTRL: counter block 0 on
    blx     loop
    .thumb
    .thumb_func
    .type loop, %function
loop:
    movs    r5, #0
    movs    r6, #0
    ldr     r7, =1000
    cpsie   i
1:  adds    r5, #1
    adds    r6, #2
    adds    r7, #1
    ldr     r0, =RAM
    str     r5, [r0, #0x84]
    ldr     r1, [r0, #0x84]
    cmp     r1, r5
    bne     broken
    b       1b
broken:
    udf     #0
    .size loop, . - loop
    .ltorg

    .arm
    .type handler, %function
handler:
    push    {r0-r3, r12, lr}
    ldr     r0, =RAM
    ldr     r1, [r0, #0x80]
    cmp     r1, #16
    bhs     2f
    add     r2, r0, #0x100
    add     r2, r2, r1, lsl #4
    mrs     r3, spsr
    str     r3, [r2]
    str     lr, [r2, #4]
    mrs     r3, cpsr
    str     r3, [r2, #8]
    ldr     r3, =RTI
    ldr     r3, [r3, #0x10]
    str     r3, [r2, #12]
2:  add     r1, r1, #1
    str     r1, [r0, #0x80]
    ldr     r0, =RTI
    mov     r1, #2
    str     r1, [r0, #0x88]          @ INTFLAG: clear compare 1
    pop     {r0-r3, r12, lr}
    subs    pc, lr, #4
    .size handler, . - handler
