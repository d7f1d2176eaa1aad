// SPDX-License-Identifier: Apache-2.0
/* Register block of the serial (SCI/LIN) module. */
#ifndef REG_SCI_H
#define REG_SCI_H

#include "kit_types.h"

typedef volatile struct sciBase {
    uint32 GCR0;        /* 0x00 bit 0: module out of reset */
    uint32 GCR1;        /* 0x04 format, mode, bit 7 SWnRST, RX/TX enable */
    uint32 GCR2;        /* 0x08 */
    uint32 SETINT;      /* 0x0C bit 8 TX, bit 9 RX */
    uint32 CLEARINT;    /* 0x10 */
    uint32 SETINTLVL;   /* 0x14 */
    uint32 CLEARINTLVL; /* 0x18 */
    uint32 FLR;         /* 0x1C flags: 8 TXRDY, 9 RXRDY, 11 TX EMPTY, 24-26 errors */
    uint32 INTVECT0;    /* 0x20 */
    uint32 INTVECT1;    /* 0x24 */
    uint32 FORMAT;      /* 0x28 character length - 1 */
    uint32 BRS;         /* 0x2C baud-rate prescaler */
    uint32 ED;          /* 0x30 */
    uint32 RD;          /* 0x34 received data */
    uint32 TD;          /* 0x38 data to transmit */
    uint32 PIO0;        /* 0x3C pin function: bit 1 RX, bit 2 TX (1 = serial) */
    uint32 PIO1;        /* 0x40 pin direction (1 = output) */
    uint32 PIO2;        /* 0x44 pin data in */
    uint32 PIO3;        /* 0x48 pin data out */
    uint32 PIO4;        /* 0x4C pin data set */
    uint32 PIO5;        /* 0x50 pin data clear */
    uint32 PIO6;        /* 0x54 open drain */
    uint32 PIO7;        /* 0x58 pull disable */
    uint32 PIO8;        /* 0x5C pull select */
} sciBASE_t;

/* Bits used by the drivers and the device link. */
#define SCI_GCR1_SWNRST (1U << 7)
#define SCI_PIN_RX (1U << 1)
#define SCI_PIN_TX (1U << 2)

#endif
