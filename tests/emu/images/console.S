/* SPDX-License-Identifier: Apache-2.0 */
@ Console through semihosting: SYS_OPEN ":tt", SYS_WRITE from ARM and from
@ Thumb state, SYS_WRITE0, SYS_WRITEC, then an idle loop.
    .include "board.inc"
    VECTORS
reset:
    STACKS
    ldr     r1, =block_open
    mov     r0, #1
    SEMIHOST_ARM
    ldr     r2, =RAM
    str     r0, [r2, #0x40]          @ the handle
    add     r1, r2, #0x40
    ldr     r3, =text_arm
    str     r3, [r2, #0x44]
    mov     r3, #4
    str     r3, [r2, #0x48]
    mov     r0, #5
    SEMIHOST_ARM
    str     r0, [r2, #0x80]          @ result of the ARM write
    blx     thumb_part
    .thumb
    .thumb_func
thumb_part:
    ldr     r2, =RAM
    ldr     r3, =text_thumb
    str     r3, [r2, #0x44]
    movs    r3, #6
    str     r3, [r2, #0x48]
    adds    r1, r2, #0
    adds    r1, #0x40
    movs    r0, #5
    svc     0xAB
    str     r0, [r2, #0x84]
    ldr     r1, =text_zero
    movs    r0, #4
    svc     0xAB
    ldr     r1, =text_char
    movs    r0, #3
    svc     0xAB
    adds    r1, #1
    movs    r0, #3
    svc     0xAB
    b       .
    .ltorg
    .section .rodata
    .balign 4
block_open:
    .word   name_tt, 4, 3
name_tt:
    .asciz  ":tt"
text_arm:
    .ascii  "arm\n"
text_thumb:
    .ascii  "thumb\n"
text_zero:
    .asciz  "zero\n"
text_char:
    .ascii  "c\n"
