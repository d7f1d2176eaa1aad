// SPDX-License-Identifier: Apache-2.0
/* Internals of the target kit shared between its C files and the
   start-up file: clock figures and the interrupt handlers. */
#ifndef KIT_TARGET_H
#define KIT_TARGET_H

#include "kit_types.h"

/* Clocks set by systemInit. */
#define KIT_OSC_HZ 16000000U
#define KIT_VCLK_HZ 80000000U
#define KIT_RTICLK_HZ 40000000U

#ifdef __cplusplus
extern "C" {
#endif

/* C part of the timer's interrupt handler, called in IRQ mode by its entry
   in the start-up file (which saves the registers and returns). */
void rtiCompare1Interrupt(void);

/* The serial reception armed by sciReceive, which the receive interrupt's
   entry in the start-up file serves whole. */
typedef struct {
    uint8 *volatile data;
    volatile uint32 count;
} SciRx;
extern SciRx sciRx;

/* Entries of the start-up file, stored in the interrupt controller's vector
   table RAM (ARM state, but for the serial receive entry's Thumb-2). */
void rtiCompare1Entry(void);
void sciLevel0Entry(void);
void phantomInterrupt(void);

#ifdef __cplusplus
}
#endif

#endif
