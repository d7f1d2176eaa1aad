/* SPDX-License-Identifier: Apache-2.0 */
@ Polling loops: a Thumb loop waits 40 times for a RAM flag that the timer's
@ compare-1 interrupt sets every 37 us, and records the free-running counter
@ at RAM + 0x100 + 4 * n after each wait; then 24 bytes go out through the
@ serial module, each after polling TXRDY. Interrupts at RAM + 0x80, done
@ (1) at RAM + 0x84.
    .include "board.inc"
    VECTORS
reset:
    STACKS
    CLOCKS
    IRQ_CHANNEL 3, handler
    ldr     r0, =SCI
    mov     r1, #1
    str     r1, [r0, #0x00]          @ GCR0: out of reset
    ldr     r1, =0x03000022
    str     r1, [r0, #0x04]          @ GCR1: async, internal clock, RX/TX enabled
    mov     r1, #7
    str     r1, [r0, #0x28]          @ FORMAT: 8 bits
    mov     r1, #19
    str     r1, [r0, #0x2C]          @ BRS: 250000 baud
    mov     r1, #6
    str     r1, [r0, #0x3C]          @ PIO0: RX and TX pins are the module's
    ldr     r1, =0x030000A2
    str     r1, [r0, #0x04]          @ GCR1: out of SWnRST
    ldr     r0, =RTI
    mov     r1, #7
    str     r1, [r0, #0x18]          @ CPUC0: 5 MHz
    mov     r1, #185
    str     r1, [r0, #0x58]          @ COMP1: 37 us
    str     r1, [r0, #0x5C]          @ UDCP1
    mov     r1, #2
    str     r1, [r0, #0x80]          @ SETINTENA: compare 1
    mov     r1, #1
    str     r1, [r0, #0x00]          @ GCTRL: counter block 0 on
    blx     main
    .thumb
    .thumb_func
    .type main, %function
main:
    cpsie   i
    ldr     r4, =RAM + 0x90          @ the flag
    ldr     r5, =RAM + 0x100         @ the records
    ldr     r6, =RTI
    movs    r7, #40
1:  bl      waitFlag
    movs    r0, #0
    str     r0, [r4]
    ldr     r0, [r6, #0x10]          @ FRC0
    str     r0, [r5]
    adds    r5, #4
    subs    r7, #1
    bne     1b
    movs    r7, #24
2:  mov     r1, r7
    bl      sendByte
    subs    r7, #1
    bne     2b
    ldr     r0, =RAM
    movs    r1, #1
    str     r1, [r0, #0x84]
3:  b       3b
    .size main, . - main
    .ltorg

    .thumb_func
    .type waitFlag, %function
waitFlag:
    movs    r2, #0
1:  ldr     r3, [r4]
    cmp     r3, #0
    beq     1b
    bx      lr
    .size waitFlag, . - waitFlag

    .thumb_func
    .type sendByte, %function
sendByte:
    ldr     r0, =SCI
1:  ldr     r3, [r0, #0x1C]          @ FLR
    lsls    r3, r3, #23              @ TXRDY into N
    bpl     1b
    str     r1, [r0, #0x38]          @ TD
    bx      lr
    .size sendByte, . - sendByte
    .ltorg

    .arm
    .type handler, %function
handler:
    push    {r0-r1}
    ldr     r0, =RAM
    ldr     r1, [r0, #0x80]
    add     r1, r1, #1
    str     r1, [r0, #0x80]
    mov     r1, #1
    str     r1, [r0, #0x90]
    ldr     r0, =RTI
    mov     r1, #2
    str     r1, [r0, #0x88]          @ INTFLAG: clear compare 1
    pop     {r0-r1}
    subs    pc, lr, #4
    .size handler, . - handler
