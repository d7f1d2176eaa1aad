// SPDX-License-Identifier: Apache-2.0
/* Control block of the GPIO module (the port blocks are in reg_gio.h). */
#ifndef REG_GIO_CTRL_H
#define REG_GIO_CTRL_H

#include "kit_types.h"

/* Offsets taken from the part's register description. */
typedef volatile struct gioBase {
    uint32 GCR0;   /* 0x00 bit 0: module out of reset */
    uint32 rsvd0;  /* 0x04 */
    uint32 INTDET; /* 0x08 interrupt on one or both edges */
    uint32 POL;    /* 0x0C edge polarity */
    uint32 ENASET; /* 0x10 interrupt enable set */
    uint32 ENACLR; /* 0x14 interrupt enable clear */
    uint32 LVLSET; /* 0x18 high interrupt level set */
    uint32 LVLCLR; /* 0x1C high interrupt level clear */
    uint32 FLG;    /* 0x20 interrupt flags */
    uint32 OFF1;   /* 0x24 offset of the pending high-level interrupt */
    uint32 OFF2;   /* 0x28 offset of the pending low-level interrupt */
    uint32 EMU1;   /* 0x2C */
    uint32 EMU2;   /* 0x30 */
} gioBASE_t;

#define gioREG ((gioBASE_t *)0xFFF7BC00U)

#define GIO_GCR0_RESET (1U << 0)

#endif
