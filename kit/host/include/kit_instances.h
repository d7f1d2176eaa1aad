// SPDX-License-Identifier: Apache-2.0
/* Peripheral instances of the virtual microcontroller: plain memory whose
   pin-related fields the virtual hardware reads at every kit call. */
#ifndef KIT_INSTANCES_H
#define KIT_INSTANCES_H

#include "reg_gio.h"
#include "reg_sci.h"

#ifdef __cplusplus
extern "C" {
#endif

extern sciBASE_t hostScilinRegs;
extern gioPORT_t hostGioPortARegs;

#ifdef __cplusplus
}
#endif

#define scilinREG (&hostScilinRegs)
#define gioPORTA (&hostGioPortARegs)

#endif
