// SPDX-License-Identifier: Apache-2.0
/* Start-up memory self-test: callbacks supplied by the application. */
#ifndef SYS_SELFTEST_H
#define SYS_SELFTEST_H

#include "kit_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void memoryPort0TestFailNotification(uint32 groupSelect, uint32 dataSelect, uint32 address, uint32 data);
void memoryPort1TestFailNotification(uint32 groupSelect, uint32 dataSelect, uint32 address, uint32 data);

#ifdef __cplusplus
}
#endif

#endif
