// SPDX-License-Identifier: Apache-2.0
/* Timer driver: counter block 0 with its compare 1. */
#ifndef RTI_H
#define RTI_H

#include "kit_types.h"

#define rtiCOUNTER_BLOCK0 0U
#define rtiNOTIFICATION_COMPARE1 2U

#ifdef __cplusplus
extern "C" {
#endif

/* Counters stopped; block 0 counts at 5 MHz; compare 1 every 50000 counts;
   timer interrupts off. */
void rtiInit(void);
/* Zeroes a stopped counter block and returns 1; a running one is left
   untouched and 0 returned. */
uint32 rtiResetCounter(uint32 counter);
void rtiStartCounter(uint32 counter);
void rtiStopCounter(uint32 counter);
/* Clears and enables the given compare interrupts. */
void rtiEnableNotification(uint32 notification);

/* Supplied by the application; called with 2 at every compare-1 event. */
void rtiNotification(uint32 notification);

#ifdef __cplusplus
}
#endif

#endif
