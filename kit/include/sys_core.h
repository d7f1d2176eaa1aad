// SPDX-License-Identifier: Apache-2.0
/* Processor core. */
#ifndef SYS_CORE_H
#define SYS_CORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Unmasks IRQ at the processor. */
void _enable_IRQ(void);

#ifdef __cplusplus
}
#endif

#endif
