/* SPDX-License-Identifier: Apache-2.0 */
@ Sleeping in WFI between timer interrupts every 100 us: the handler counts
@ at RAM + 0x80, the main loop counts its wake-ups at RAM + 0x84.
    .include "board.inc"
    VECTORS
reset:
    STACKS
    CLOCKS
    IRQ_CHANNEL 3, handler
    ldr     r0, =RTI
    mov     r1, #7
    str     r1, [r0, #0x18]
    mov     r1, #500
    str     r1, [r0, #0x58]
    str     r1, [r0, #0x5C]
    mov     r1, #2
    str     r1, [r0, #0x80]
    mov     r1, #1
    str     r1, [r0, #0x00]
    ldr     r4, =RAM
    cpsie   i
1:  wfi
    ldr     r1, [r4, #0x84]
    add     r1, r1, #1
    str     r1, [r4, #0x84]
    b       1b
    .ltorg
handler:
    push    {r0-r3, r12, lr}
    ldr     r0, =RAM
    ldr     r1, [r0, #0x80]
    add     r1, r1, #1
    str     r1, [r0, #0x80]
    ldr     r0, =RTI
    mov     r1, #2
    str     r1, [r0, #0x88]
    pop     {r0-r3, r12, lr}
    subs    pc, lr, #4
