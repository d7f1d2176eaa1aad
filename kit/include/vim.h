// SPDX-License-Identifier: Apache-2.0
/* Interrupt controller. */
#ifndef VIM_H
#define VIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* IRQ: channel 3 (timer compare 1) and 13 (serial); FIQ: 0 and 1. */
void vimInit(void);

#ifdef __cplusplus
}
#endif

#endif
