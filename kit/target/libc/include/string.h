// SPDX-License-Identifier: Apache-2.0
/* Freestanding string.h of the target image. */
#ifndef BMS_TARGET_STRING_H
#define BMS_TARGET_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memset(void *dst, int value, size_t len);
void *memcpy(void *dst, const void *src, size_t len);
size_t strlen(const char *s);

#ifdef __cplusplus
}
#endif

#endif
