// SPDX-License-Identifier: Apache-2.0
/* Battery-monitor application: pack voltage and the completion flags shared
   with the interrupt callbacks. */
#ifndef SYS_MAIN_H
#define SYS_MAIN_H

#include "datatypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Set by the callbacks, read and cleared by the response wait. */
extern volatile int UART_RX_RDY;
extern volatile int RTI_TIMEOUT;

/* Sum of the voltages of samples 1-8 (bytes 1-16) of a response frame. */
float getCellVoltage(BYTE *bFrame);

#ifdef __cplusplus
}
#endif

#endif
