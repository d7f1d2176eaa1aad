// SPDX-License-Identifier: Apache-2.0
/* Basic types of the battery monitor. */
#ifndef DATATYPES_H
#define DATATYPES_H

#include "kit_types.h"

typedef uint8 BYTE;
typedef uint32 BOOL;

#endif
