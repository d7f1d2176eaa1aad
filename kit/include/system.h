// SPDX-License-Identifier: Apache-2.0
/* System module: clocks. */
#ifndef SYSTEM_H
#define SYSTEM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Processor and peripheral clocks 80 MHz, timer clock 40 MHz. */
void systemInit(void);

#ifdef __cplusplus
}
#endif

#endif
