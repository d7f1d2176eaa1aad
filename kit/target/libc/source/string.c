/* memset, memcpy and strlen of the target image. Built with
   -fno-builtin and without loop-to-call distribution, so that the compiler
   cannot turn these loops back into calls to themselves. Byte loops: the
   image only clears and copies frame buffers of a few dozen bytes. */
#include <string.h>

void *memset(void *dst, int value, size_t len)
{
    unsigned char *d = dst;
    unsigned char v = (unsigned char)value;
    while (len-- != 0U) {
        *d++ = v;
    }
    return dst;
}

void *memcpy(void *dst, const void *src, size_t len)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    while (len-- != 0U) {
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
