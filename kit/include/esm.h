// SPDX-License-Identifier: Apache-2.0
/* Error signalling module: callbacks supplied by the application. */
#ifndef ESM_H
#define ESM_H

#include "kit_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void esmGroup1Notification(uint32 channel);
void esmGroup2Notification(uint32 channel);

#ifdef __cplusplus
}
#endif

#endif
