// SPDX-License-Identifier: Apache-2.0
/* Timer module (RTI): two counter blocks and four compares. */
#ifndef REG_RTI_H
#define REG_RTI_H

#include "kit_types.h"

/* One counter block: UCx counts RTICLK up to CPUCx, then FRCx increments. */
typedef volatile struct rtiCounter {
    uint32 FRCx;  /* free-running counter (read before UCx) */
    uint32 UCx;   /* up counter */
    uint32 CPUCx; /* compare up counter: prescale - 1 */
    uint32 rsvd0;
    uint32 CAFRCx; /* captured free-running counter */
    uint32 CAUCx;  /* captured up counter */
    uint32 rsvd1[2];
} rtiCOUNTER_t;

/* One compare: on a match UDCPx is added into COMPx. */
typedef volatile struct rtiCompare {
    uint32 COMPx;
    uint32 UDCPx;
} rtiCOMPARE_t;

/* Offsets of GCTRL, CAPCTRL, COMPCTRL, the compares and the interrupt
   registers are taken from the part's register description. */
typedef volatile struct rtiBase {
    uint32 GCTRL;        /* 0x00 bit 0 CNT0EN, bit 1 CNT1EN, bit 15 COS */
    uint32 TBCTRL;       /* 0x04 */
    uint32 CAPCTRL;      /* 0x08 */
    uint32 COMPCTRL;     /* 0x0C COMPSELn at bit 4n, 0 = counter block 0 */
    rtiCOUNTER_t CNT[2]; /* 0x10 block 0, 0x30 block 1 */
    rtiCOMPARE_t CMP[4]; /* 0x50 + 8n */
    uint32 rsvd0[4];     /* 0x70-0x7C */
    uint32 SETINTENA;    /* 0x80 INT0..INT3 at bits 0..3 */
    uint32 CLEARINTENA;  /* 0x84 */
    uint32 INTFLAG;      /* 0x88 write 1 to clear */
} rtiBASE_t;

#define rtiREG1 ((rtiBASE_t *)0xFFFFFC00U)

#define RTI_COUNTER_BLOCKS 2U
#define RTI_COMPARE1 1U
/* Every interrupt enable and flag of the module: the compares sit at bits
   0-3, the remaining bits are written as 1 so that no source the driver
   does not use stays enabled or flagged. */
#define RTI_INT_ALL 0xFFFFFFFFU

#endif
