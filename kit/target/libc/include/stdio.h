// SPDX-License-Identifier: Apache-2.0
/* Freestanding stdio.h of the target image: only printf, which the build
   maps onto the runtime's rt_printf (-Dprintf=rt_printf). */
#ifndef BMS_TARGET_STDIO_H
#define BMS_TARGET_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int printf(const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
