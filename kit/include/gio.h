// SPDX-License-Identifier: Apache-2.0
/* GPIO driver. Port A carries the wake line (pin 0) and the fault line (pin 1). */
#ifndef GIO_H
#define GIO_H

#include "kit_types.h"
#include "reg_gio.h"
#include "kit_instances.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Port A: all pins inputs with pull-downs, output latch 0. */
void gioInit(void);
/* Writes the whole direction register; a set bit makes the pin an output. */
void gioSetDirection(gioPORT_t *port, uint32 dir);
/* Drives the pin high for a non-zero value, low for 0. */
void gioSetBit(gioPORT_t *port, uint32 bit, uint32 value);
/* Reads the pin level and drives the opposite. */
void gioToggleBit(gioPORT_t *port, uint32 bit);
/* Level present on the pin, 0 or 1, also on an output pin. */
uint32 gioGetBit(gioPORT_t *port, uint32 bit);

/* Supplied by the application. */
void gioNotification(gioPORT_t *port, uint32 bit);

#ifdef __cplusplus
}
#endif

#endif
