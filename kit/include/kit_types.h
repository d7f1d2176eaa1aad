// SPDX-License-Identifier: Apache-2.0
/* Fixed-width types of the driver kit. */
#ifndef KIT_TYPES_H
#define KIT_TYPES_H

#include <stdint.h>

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int32_t sint32;

#endif
