// SPDX-License-Identifier: Apache-2.0
/* printf of the firmware: formats through the runtime's formatter and hands
   whole lines to the platform console. */
#include "rt_format.h"

namespace {

constexpr size_t kLineMax = 64;

char g_line[kLineMax];

/* The line so far goes to the console: after a newline, or when the
   buffer is full. */
void flushLine(RtOut *out)
{
    rtConsoleWrite(g_line, (size_t)(out->next - g_line));
    out->next = g_line;
}

/* A line not yet ended stays for the next call. */
RtOut g_console = {g_line, g_line + kLineMax, flushLine};

}  // namespace

extern "C" int rt_vprintf(const char *fmt, va_list ap) { return rtVFormat(&g_console, fmt, ap); }
