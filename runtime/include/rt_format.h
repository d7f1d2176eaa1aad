// SPDX-License-Identifier: Apache-2.0
/* The project's formatted output, the same on every platform.

   Conversions: %d %i %u %x %X %c %s %f %%, with the flags '-', '0', '+' and
   ' ', a field width, a precision (%f: at most 40 decimals, default 6) and
   the length modifiers h, hh, l, ll and z. %f prints the exact binary value
   rounded to the requested decimals with halves away from zero, so an exact
   tie such as 8.8203125 prints as 8.820313 (C libraries round it to even). */
#ifndef RT_FORMAT_H
#define RT_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Character sink of the formatter: room for characters, and the sink's
   routine that takes them. The formatter stores each character at
   *next++ and calls flush when next reaches end and after every newline;
   flush leaves room for at least one more character. */
typedef struct RtOut {
    char *next;
    char *end;
    void (*flush)(struct RtOut *out);
} RtOut;

/* Formats into out; returns the number of characters produced. */
int rtVFormat(RtOut *out, const char *fmt, va_list ap);

/* Like snprintf: always terminates a non-empty buffer, returns the length
   the whole output would have had. */
int rt_snprintf(char *buf, size_t size, const char *fmt, ...);

/* printf of the firmware: line-buffered output to the platform console. */
int rt_printf(const char *fmt, ...);
int rt_vprintf(const char *fmt, va_list ap);

/* Supplied by each platform: passes text on to the console. */
void rtConsoleWrite(const char *text, size_t len);

#ifdef __cplusplus
}
#endif

#endif
