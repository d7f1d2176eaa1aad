/* SPDX-License-Identifier: Apache-2.0 */
/* Exception vectors, reset entry, interrupt entries and stacks of the
   target image. All of it runs in ARM state: the core takes exceptions in
   ARM state, and the C code it calls is Thumb-2 (BL/BLX interwork). */

    .syntax unified
    .arm

    /* Plain preprocessor constants: no absolute symbols in the image. */
#define MODE_FIQ 0x11
#define MODE_IRQ 0x12
#define MODE_SVC 0x13
#define MODE_ABT 0x17
#define MODE_UND 0x1B
#define MODE_SYS 0x1F
#define PSR_F 0x40
#define PSR_I 0x80

/* Stack sizes in bytes (multiples of 8). main and everything it calls run
   on the system-mode stack; the interrupt handlers on the IRQ stack; the
   other modes only reach their parking loops. */
#define STACK_SYS 4096
#define STACK_IRQ 256
#define STACK_SVC 64
#define STACK_ABT 64
#define STACK_UND 64
#define STACK_FIQ 64

/* ------------------------------------------------------------------------
   Vectors at address 0. The IRQ vector loads the handler address of the
   highest-priority pending channel from the interrupt controller's
   IRQVECREG (0xFFFFFE70 = 0x18 + 8 - 0x1B0). */
    .section .intvecs, "ax", %progbits
    .global vectors
    .type vectors, %function
vectors:
    b       _c_int00            @ 0x00 reset
    b       undefEntry          @ 0x04 undefined instruction
    b       svcEntry            @ 0x08 supervisor call
    b       prefetchEntry       @ 0x0C prefetch abort
    b       dataEntry           @ 0x10 data abort
    b       reservedEntry       @ 0x14 not used by the core
    ldr     pc, [pc, #-0x1b0]   @ 0x18 IRQ through IRQVECREG
    b       fiqEntry            @ 0x1C FIQ
    .size vectors, . - vectors

/* ------------------------------------------------------------------------
   Reset: stacks of every mode, initialised data, zeroed data, static
   constructors, then main in system mode with IRQ and FIQ masked. */
    .section .text._c_int00, "ax", %progbits
    .global _c_int00
    .type _c_int00, %function
_c_int00:
    /* The lockstep core compares everything its twin stores: give every
       register a defined value before it can reach memory. */
    mov     r0, #0
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r7, #0

    /* Every mode in turn, from the table below, system mode last: its
       stack pointer, lr and SPSR 0 (system mode has no SPSR), and r8-r12
       0 (FIQ mode banks its own; the last pass clears the shared ones).
       r4-r6 end up holding the table's end, system mode's entry. */
    adr     r4, modeStacks
1:  ldmia   r4!, {r5, r6}
    msr     cpsr_c, r5
    mov     sp, r6
    mov     lr, r0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
    mov     r12, #0
    cmp     r5, #(MODE_SYS | PSR_I | PSR_F)
    msrne   spsr_cxsf, r0
    bne     1b
    /* Now in system mode: main runs here, privileged, IRQ and FIQ masked. */

    /* Initialised data: flash image to RAM, word by word. */
    ldr     r0, =__data_load
    ldr     r1, =__data_start
    ldr     r2, =__data_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b

    /* Zeroed data. */
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
    mov     r3, #0
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b

    /* Static constructors, in order. */
    ldr     r4, =__init_array_start
    ldr     r5, =__init_array_end
3:  cmp     r4, r5
    bhs     4f
    ldr     r3, [r4], #4
    blx     r3
    b       3b

4:  bl      main
    .global mainReturned
mainReturned:
    b       mainReturned

    /* Control byte (mode, IRQ and FIQ masked) and stack top of each mode. */
    .balign 4
modeStacks:
    .word   MODE_FIQ | PSR_I | PSR_F, stackFiqTop
    .word   MODE_IRQ | PSR_I | PSR_F, stackIrqTop
    .word   MODE_ABT | PSR_I | PSR_F, stackAbtTop
    .word   MODE_UND | PSR_I | PSR_F, stackUndTop
    .word   MODE_SVC | PSR_I | PSR_F, stackSvcTop
    .word   MODE_SYS | PSR_I | PSR_F, stackSysTop
    .size _c_int00, . - _c_int00
    .ltorg

/* ------------------------------------------------------------------------
   Parking loops of the exceptions the image does not expect. Each has its
   own symbol so that a debugger or an emulator can tell them apart. */
    .section .text.exceptionLoops, "ax", %progbits
    .macro PARK name
    .global \name
    .type \name, %function
\name:
    b       \name
    .size \name, . - \name
    .endm

    PARK undefEntry
    PARK svcEntry
    PARK prefetchEntry
    PARK dataEntry
    PARK reservedEntry
    PARK fiqEntry

/* ------------------------------------------------------------------------
   IRQ entries, reached through the interrupt controller's vector table.
   They run in IRQ mode with IRQ masked (no nesting), so the IRQ stack
   pointer is at its top, 8-byte aligned, on every entry; the six saved
   words keep it aligned for a C handler. r4-r11 are preserved by the
   handler itself (AAPCS callee-saved). */
    .section .text.irqEntries, "ax", %progbits
    .macro IRQ_ENTRY name, handler
    .global \name
    .type \name, %function
\name:
    push    {r0-r3, r12, lr}
    bl      \handler
    pop     {r0-r3, r12, lr}
    subs    pc, lr, #4
    .size \name, . - \name
    .endm

    IRQ_ENTRY rtiCompare1Entry, rtiCompare1Interrupt

    /* Phantom interrupt: the request went away before its vector was
       read. Nothing to do. */
    .global phantomInterrupt
    .type phantomInterrupt, %function
phantomInterrupt:
    subs    pc, lr, #4
    .size phantomInterrupt, . - phantomInterrupt

/* The serial receive interrupt, whole, for the one line it serves (the
   receive interrupt is the only one enabled on it). It runs for every byte
   of every answer, so it is Thumb-2, reached in Thumb state through the
   vector's address (bit 0 set, which the load into the PC interworks on),
   and saves only the four registers it uses. If RXRDY is set it reads the
   byte (which clears RXRDY) and, while a reception is armed (sciReceive,
   kit/target/source/sci.c), stores it at sciRx.data, then advances data
   and counts count down; after the last armed byte it calls
   sciNotification(scilinREG, SCI_RX_INT), with r12 and lr saved too and
   the stack 8-byte aligned (six words below an aligned top). The layout of
   sciRx and the register offsets are checked in sci.c; the base is
   scilinREG's (kit_instances.h). */
#define SCI_BASE 0xFFF7E400
#define SCI_FLR 0x1C
#define SCI_RD 0x34
#define SCI_FLR_RXRDY_BIT 9
#define SCI_RX_INT 0x200
    .section .text.sciLevel0Entry, "ax", %progbits
    .thumb
    .global sciLevel0Entry
    .type sciLevel0Entry, %function
    .thumb_func
sciLevel0Entry:
    push    {r0-r3}
    ldr     r0, =SCI_BASE
    ldr     r1, [r0, #SCI_FLR]
    lsls    r1, r1, #(31 - SCI_FLR_RXRDY_BIT)
    bpl     1f
    ldr     r1, [r0, #SCI_RD]
    ldr     r2, =sciRx
    ldr     r3, [r2, #4]            @ count
    cbz     r3, 1f
    ldr     r0, [r2]                @ data
    strb    r1, [r0]
    adds    r0, r0, #1
    str     r0, [r2]
    subs    r3, r3, #1
    str     r3, [r2, #4]
    beq     2f
1:  pop     {r0-r3}
    subs    pc, lr, #4
2:  push    {r12, lr}
    ldr     r0, =SCI_BASE
    mov     r1, #SCI_RX_INT
    bl      sciNotification
    pop     {r12, lr}
    pop     {r0-r3}
    subs    pc, lr, #4
    .size sciLevel0Entry, . - sciLevel0Entry
    .ltorg
    .arm

/* ------------------------------------------------------------------------
   Stacks, in a section of their own at the bottom of RAM: the system
   stack lowest, so that its overflow leaves RAM instead of running into
   the data. Each stack grows down from its top symbol. */
    .section .stacks, "aw", %nobits
    .balign 8
    .global stackSysBottom, stackSysTop, stackSvcTop, stackAbtTop, stackUndTop, stackIrqTop, stackFiqTop
stackSysBottom:
    .space  STACK_SYS
stackSysTop:
    .space  STACK_SVC
stackSvcTop:
    .space  STACK_ABT
stackAbtTop:
    .space  STACK_UND
stackUndTop:
    .space  STACK_IRQ
stackIrqTop:
    .space  STACK_FIQ
stackFiqTop:
