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

/* C parts of the interrupt handlers, called in IRQ mode by the entries of
   the start-up file (which save the registers and return). */
void rtiCompare1Interrupt(void);
void sciLevel0Interrupt(void);

/* Entries of the start-up file, stored in the interrupt controller's vector
   table RAM (ARM state). */
void rtiCompare1Entry(void);
void sciLevel0Entry(void);
void phantomInterrupt(void);

#ifdef __cplusplus
}
#endif

#endif
