// SPDX-License-Identifier: Apache-2.0
/* Register block of one GPIO port. */
#ifndef REG_GIO_H
#define REG_GIO_H

#include "kit_types.h"

typedef volatile struct gioPort {
    uint32 DIR;    /* 0x00 direction, 1 = output */
    uint32 DIN;    /* 0x04 pin levels */
    uint32 DOUT;   /* 0x08 output latch */
    uint32 DSET;   /* 0x0C write 1 to set latch bits */
    uint32 DCLR;   /* 0x10 write 1 to clear latch bits */
    uint32 PDR;    /* 0x14 open drain */
    uint32 PULDIS; /* 0x18 pull disable */
    uint32 PSL;    /* 0x1C pull select, 1 = pull-up */
} gioPORT_t;

#endif
