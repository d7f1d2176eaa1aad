/* SPDX-License-Identifier: Apache-2.0 */
/* Console of the runtime: text goes to the host through ARM semihosting
   (SYS_OPEN of ":tt" once for the standard output handle, then SYS_WRITE). */
#include "rt_format.h"

#include "kit_types.h"

#define SYS_OPEN 0x01U
#define SYS_WRITE 0x05U
#define OPEN_MODE_W 4U

static const char consoleName[] = ":tt";
/* Standard output handle, -1 until SYS_OPEN succeeds. */
static sint32 consoleHandle = -1;

/* One semihosting call: operation in r0, parameter block address in r1,
   result in r0. */
static sint32 semihost(uint32 operation, const uint32 *block)
{
    register uint32 r0 __asm__("r0") = operation;
    register const uint32 *r1 __asm__("r1") = block;
#if defined(__thumb__)
    __asm__ volatile("svc 0xAB" : "+r"(r0) : "r"(r1) : "memory");
#else
    __asm__ volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
#endif
    return (sint32)r0;
}

void rtConsoleWrite(const char *text, size_t len)
{
    if (consoleHandle < 0) {
        const uint32 open[3] = {(uint32)(uintptr_t)consoleName, OPEN_MODE_W, sizeof consoleName - 1U};
        consoleHandle = semihost(SYS_OPEN, open);
        if (consoleHandle < 0) {
            return;
        }
    }
    while (len != 0U) {
        const uint32 write[3] = {(uint32)consoleHandle, (uint32)(uintptr_t)text, (uint32)len};
        /* SYS_WRITE returns the number of bytes it did not write. */
        sint32 left = semihost(SYS_WRITE, write);
        if (left <= 0 || (size_t)left >= len) {
            return;
        }
        text += len - (size_t)left;
        len = (size_t)left;
    }
}
