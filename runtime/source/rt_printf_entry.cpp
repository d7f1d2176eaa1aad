// SPDX-License-Identifier: Apache-2.0
/* printf's variadic entry: collects the arguments and passes them on to
   rt_vprintf. The target kit has a shorter one of its own in assembly
   (kit/target/source/printf_entry.S), which the image links instead. */
#include "rt_format.h"

extern "C" int rt_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = rt_vprintf(fmt, ap);
    va_end(ap);
    return n;
}
