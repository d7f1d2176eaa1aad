// SPDX-License-Identifier: Apache-2.0
/* Interrupt controller (VIM): control block and vector table RAM. */
#ifndef REG_VIM_H
#define REG_VIM_H

#include "kit_types.h"

/* IRQINDEX, FIQINDEX, IRQVECREG and FIQVECREG are read from the reference
   manual; the other offsets, and "FIRQPR bit set = FIQ", are taken from the
   part's register description. Registers of channels 0-31, 32-63 and
   64-95 sit in words 0, 1 and 2 of each group; word 3 is not used. */
typedef volatile struct vimBase {
    uint32 IRQINDEX;     /* 0x00 */
    uint32 FIQINDEX;     /* 0x04 */
    uint32 rsvd0[2];     /* 0x08-0x0C */
    uint32 FIRQPR[4];    /* 0x10 bit n: 1 = channel is FIQ, 0 = IRQ */
    uint32 INTREQ[4];    /* 0x20 pending requests */
    uint32 REQENASET[4]; /* 0x30 write 1 to enable a channel */
    uint32 REQENACLR[4]; /* 0x40 write 1 to disable a channel */
    uint32 rsvd1[8];     /* 0x50-0x6C */
    uint32 IRQVECREG;    /* 0x70 handler address of the pending IRQ */
    uint32 FIQVECREG;    /* 0x74 handler address of the pending FIQ */
    uint32 rsvd2[2];     /* 0x78-0x7C */
    uint32 CHANCTRL[24]; /* 0x80 request-to-channel map */
} vimBASE_t;

#define vimREG ((vimBASE_t *)0xFFFFFE00U)

/* Vector table RAM: word 0 the phantom vector, channel n at word n + 1. */
#define vimRAM ((volatile uint32 *)0xFFF82000U)
#define VIM_RAM_CHANNEL(n) ((n) + 1U)
#define VIM_RAM_PHANTOM 0U

#define VIM_GROUPS 3U

/* Channels used by the image: 0 (error signalling, high level) and 1 are
   routed to FIQ, 3 and 13 to IRQ. */
#define VIM_CHANNEL_ESM_HIGH 0U
#define VIM_CHANNEL_FIQ1 1U
#define VIM_CHANNEL_RTI_COMPARE1 3U
#define VIM_CHANNEL_SCI_LEVEL0 13U

#endif
