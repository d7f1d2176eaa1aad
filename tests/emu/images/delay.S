/* SPDX-License-Identifier: Apache-2.0 */
@ Delays with and without interrupts: calls delayus(50), delayus(250),
@ delayms(3) and delayus(7) from Thumb code. Unless NO_IRQ is defined,
@ timer compare 1 interrupts every 100 us meanwhile; the handler counts at
@ RAM + 0x80. RAM + 0x84 = 1 when the calls are done.
    .include "board.inc"
    VECTORS
reset:
    STACKS
    CLOCKS
.ifndef NO_IRQ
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
.endif
    blx     calls
    .thumb
    .thumb_func
calls:
    cpsie   i
    movs    r0, #50
    bl      delayus
    movs    r0, #250
    bl      delayus
    movs    r0, #3
    bl      delayms
    movs    r0, #7
    bl      delayus
    ldr     r0, =RAM
    movs    r1, #1
    str     r1, [r0, #0x84]
    b       .
    .ltorg
    .arm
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
    .ltorg
    .include "delays.inc"
