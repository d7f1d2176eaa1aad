/* SPDX-License-Identifier: Apache-2.0 */
@ Transmit interrupt: the serial module, started as the kit starts it,
@ sends eight bytes, one written by each entry of its level-0 interrupt
@ (channel 13), while the core sleeps in WFI. The handler records the
@ free-running counter at each entry at RAM + 0x100 + 4 n and counts its
@ entries at RAM + 0x80; after the eighth byte it disables the interrupt.
    .include "board.inc"
    VECTORS
reset:
    STACKS
    CLOCKS
    IRQ_CHANNEL 13, handler
    ldr     r0, =RTI
    mov     r1, #7
    str     r1, [r0, #0x18]          @ CPUC0: FRC0 at 5 MHz
    mov     r1, #1
    str     r1, [r0, #0x00]          @ GCTRL: counter block 0 on
    ldr     r0, =SCI
    mov     r1, #1
    str     r1, [r0, #0x00]          @ GCR0: out of reset
    ldr     r1, =0x03000022
    str     r1, [r0, #0x04]          @ GCR1: asynchronous, internal clock, SWnRST 0
    mov     r1, #7
    str     r1, [r0, #0x28]          @ FORMAT: 8 bits
    mov     r1, #19
    str     r1, [r0, #0x2C]          @ BRS: 250000 baud
    mov     r1, #6
    str     r1, [r0, #0x3C]          @ PIO0: both pins the module's
    mov     r1, #4
    str     r1, [r0, #0x40]          @ PIO1
    ldr     r1, =0x030000A2
    str     r1, [r0, #0x04]          @ GCR1: SWnRST 1
    mov     r1, #0x100
    str     r1, [r0, #0x0C]          @ SETINT: TX
    ldr     r4, =RAM
    cpsie   i
1:  ldr     r1, [r4, #0x80]
    cmp     r1, #8
    bhs     2f
    wfi
    b       1b
2:  b       2b
    .ltorg

    .type handler, %function
handler:
    push    {r0-r3}
    ldr     r0, =RAM
    ldr     r1, [r0, #0x80]
    ldr     r3, =RTI
    ldr     r3, [r3, #0x10]          @ FRC0
    add     r2, r0, #0x100
    str     r3, [r2, r1, lsl #2]
    ldr     r2, =SCI
    add     r3, r1, #0x30
    str     r3, [r2, #0x38]          @ TD: '0' + n
    add     r1, r1, #1
    str     r1, [r0, #0x80]
    cmp     r1, #8
    moveq   r3, #0x100
    streq   r3, [r2, #0x10]          @ CLEARINT: TX, after the last byte
    pop     {r0-r3}
    subs    pc, lr, #4
    .size handler, . - handler
