/* SPDX-License-Identifier: Apache-2.0 */
/* memset, memcpy and strlen of the target image. Built with
   -fno-builtin and without loop-to-call distribution, so that the compiler
   cannot turn these loops back into calls to themselves. The image clears
   and copies frame buffers of a few dozen to 132 bytes: memset and memcpy
   move whole words, two at a time, once the destination (and for memcpy
   the source, which must then share its alignment) is at a word boundary,
   and single bytes before and after. */
#include <string.h>

#include <stdint.h>

/* A word that may alias the bytes it is stored over. */
typedef uint32_t __attribute__((may_alias)) Word;

static int wordAligned(const void *p) { return ((uintptr_t)p & 3U) == 0U; }

void *memset(void *dst, int value, size_t len)
{
    unsigned char *d = dst;
    unsigned char v = (unsigned char)value;
    for (; len != 0U && !wordAligned(d); len--) {
        *d++ = v;
    }
    Word w = v * 0x01010101U;
    for (; len >= 8U; len -= 8U, d += 8) {
        ((Word *)d)[0] = w;
        ((Word *)d)[1] = w;
    }
    for (; len != 0U; len--) {
        *d++ = v;
    }
    return dst;
}

void *memcpy(void *dst, const void *src, size_t len)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    if ((((uintptr_t)d ^ (uintptr_t)s) & 3U) == 0U) {
        for (; len != 0U && !wordAligned(d); len--) {
            *d++ = *s++;
        }
        for (; len >= 8U; len -= 8U, d += 8, s += 8) {
            Word w0 = ((const Word *)s)[0];
            Word w1 = ((const Word *)s)[1];
            ((Word *)d)[0] = w0;
            ((Word *)d)[1] = w1;
        }
    }
    for (; len != 0U; len--) {
        *d++ = *s++;
    }
    return dst;
}

size_t strlen(const char *s)
{
    const char *p = s;
    while (*p != '\0') {
        p++;
    }
    return (size_t)(p - s);
}
