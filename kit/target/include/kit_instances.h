// SPDX-License-Identifier: Apache-2.0
/* Register blocks of the target's serial module and GPIO port A. */
#ifndef KIT_INSTANCES_H
#define KIT_INSTANCES_H

#include "reg_gio.h"
#include "reg_sci.h"

/* Serial (SCI/LIN) module: the link to the battery-monitor device. */
#define scilinREG ((sciBASE_t *)0xFFF7E400U)
/* GPIO port A: wake line on pin 0, fault line on pin 1. */
#define gioPORTA ((gioPORT_t *)0xFFF7BC34U)

#endif
