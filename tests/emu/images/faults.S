/* SPDX-License-Identifier: Apache-2.0 */
@ One fault of a run per value of FAULT (-DFAULT=n), each after the text
@ "start\n" on the console.
    .include "board.inc"
    VECTORS
reset:
    STACKS
    ldr     r1, =text_start
    mov     r0, #4
    SEMIHOST_ARM
.if FAULT == 1      @ undefined instruction, Thumb
    blx     thumb_undefined
.elseif FAULT == 2  @ read of unmapped memory
    ldr     r0, =0x20000000
    ldr     r1, [r0]
.elseif FAULT == 3  @ a serial module register nothing models (GCR2)
    ldr     r0, =SCI
    ldr     r1, [r0, #8]
.elseif FAULT == 4  @ a jump to the undefined-instruction vector
    mov     r0, #4
    bx      r0
.elseif FAULT == 5  @ an SVC that is not a semihosting call
    svc     #1
.elseif FAULT == 6  @ a store to flash
    mov     r0, #0x100
    str     r0, [r0]
.elseif FAULT == 7  @ silence: a 60 s delay
    ldr     r0, =60000
    blx     delayms
.elseif FAULT == 8  @ WFI with nothing to wake the core
    wfi
.elseif FAULT == 9  @ timer compare 1 routed to FIQ, FIQ unmasked
    CLOCKS
    ldr     r0, =VIM
    mov     r1, #8
    str     r1, [r0, #0x10]
    str     r1, [r0, #0x30]
    ldr     r0, =RTI
    mov     r1, #7
    str     r1, [r0, #0x18]
    mov     r1, #50
    str     r1, [r0, #0x58]
    mov     r1, #2
    str     r1, [r0, #0x80]
    mov     r1, #1
    str     r1, [r0, #0x00]
    cpsie   f
.elseif FAULT == 10 @ a semihosting operation the board does not offer
    mov     r0, #0x18
    mov     r1, #0
    SEMIHOST_ARM
.elseif FAULT == 11 @ the serial module started on the 16 MHz oscillator
    ldr     r0, =SCI
    mov     r1, #1
    str     r1, [r0]
    ldr     r1, =0x03000022
    str     r1, [r0, #4]
    mov     r1, #7
    str     r1, [r0, #0x28]
    ldr     r1, =0x030000A2
    str     r1, [r0, #4]
.endif
    b       .
    .ltorg
    .thumb
    .thumb_func
thumb_undefined:
    nop
    udf     #7
    .arm
    .include "delays.inc"
    .section .rodata
text_start:
    .asciz  "start\n"
