// SPDX-License-Identifier: Apache-2.0
/* Fields of the serial module's registers used by the target driver (the
   register block itself is in reg_sci.h). */
#ifndef REG_SCI_FIELDS_H
#define REG_SCI_FIELDS_H

/* GCR0 */
#define SCI_GCR0_RESET (1U << 0) /* 1 = module out of reset */

/* GCR1. Bits 0-8 are read from the reference manual; LOOP BACK, CONT and
   the RX/TX enables are taken from the part's register description. */
#define SCI_GCR1_COMM_MODE (1U << 0) /* 0 = idle-line mode */
#define SCI_GCR1_TIMING (1U << 1)    /* 1 = asynchronous */
#define SCI_GCR1_PARITY_ENA (1U << 2)
#define SCI_GCR1_PARITY (1U << 3)
#define SCI_GCR1_STOP (1U << 4)  /* 0 = one stop bit */
#define SCI_GCR1_CLOCK (1U << 5) /* 1 = internal baud clock */
#define SCI_GCR1_LIN_MODE (1U << 6)
/* bit 7 SWnRST: SCI_GCR1_SWNRST in reg_sci.h */
#define SCI_GCR1_RXENA (1U << 24)
#define SCI_GCR1_TXENA (1U << 25)

/* SETINT / CLEARINT and FLR share the bit positions below; taken from the
   part's register description (RXRDY at bit 9 also read in the manual). */
#define SCI_FLR_TXRDY (1U << 8)
#define SCI_FLR_RXRDY (1U << 9)
#define SCI_FLR_PE (1U << 24)
#define SCI_FLR_OE (1U << 25)
#define SCI_FLR_FE (1U << 26)
#define SCI_FLR_RX_ERRORS (SCI_FLR_PE | SCI_FLR_OE | SCI_FLR_FE)
#define SCI_INT_RX (1U << 9)
#define SCI_INT_ALL 0xFFFFFFFFU

/* FORMAT: character length - 1. */
#define SCI_FORMAT_8BIT 7U

/* BRS P[23:0] for asynchronous mode: VCLK / (16 x (P + 1)), M[27:24] = 0. */
#define SCI_BRS_P_MASK 0x00FFFFFFU

#endif
