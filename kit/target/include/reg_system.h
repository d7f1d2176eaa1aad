// SPDX-License-Identifier: Apache-2.0
/* Primary system module (clock sources, clock domains, peripheral enable). */
#ifndef REG_SYSTEM_H
#define REG_SYSTEM_H

#include "kit_types.h"

/* Offsets and fields below are taken from the part's register description. */
typedef volatile struct systemBase1 {
    uint32 rsvd0[12]; /* 0x00-0x2C */
    uint32 CSDIS;     /* 0x30 clock source disable, bit n = source n off */
    uint32 CSDISSET;  /* 0x34 write 1 to disable a source */
    uint32 CSDISCLR;  /* 0x38 write 1 to enable a source */
    uint32 rsvd1[3];  /* 0x3C-0x44 */
    uint32 GHVSRC;    /* 0x48 [3:0] source of GCLK, HCLK and VCLK */
    uint32 VCLKASRC;  /* 0x4C asynchronous peripheral clock sources */
    uint32 RCLKSRC;   /* 0x50 [3:0] RTI1SRC, [9:8] RTI1DIV */
    uint32 CSVSTAT;   /* 0x54 clock source valid, bit n = source n */
    uint32 rsvd2[6];  /* 0x58-0x6C */
    uint32 PLLCTL1;   /* 0x70 [28:24] PLLDIV, [21:16] REFCLKDIV, [15:0] PLLMUL */
    uint32 PLLCTL2;   /* 0x74 [11:9] ODPLL */
    uint32 rsvd3[22]; /* 0x78-0xCC */
    uint32 CLKCNTL;   /* 0xD0 bit 8 PENA, [19:16] VCLKR */
} systemBASE1_t;

#define systemREG1 ((systemBASE1_t *)0xFFFFFF00U)

/* Clock source numbers. */
#define SYS_CLKSRC_OSC 0U
#define SYS_CLKSRC_PLL1 1U
#define SYS_CLKSRC_VCLK 9U /* only as the timer clock source */

#define SYS_GHVSRC_MASK 0xFU
#define SYS_RCLKSRC_DIV_SHIFT 8U /* RTI1DIV: 0 /1, 1 /2, 2 /4, 3 /8 */
#define SYS_PLLCTL1_PLLDIV_SHIFT 24U
#define SYS_PLLCTL1_REFCLKDIV_SHIFT 16U
#define SYS_PLLCTL2_ODPLL_SHIFT 9U
#define SYS_CLKCNTL_PENA (1U << 8)
#define SYS_CLKCNTL_VCLKR_MASK (0xFU << 16)

#endif
