/* printf of the firmware: formats through the runtime's formatter and hands
   whole lines to the platform console. */
#include "rt_format.h"

namespace {

constexpr size_t kLineMax = 64;

struct LineOut {
    RtOut base;
    char line[kLineMax];
    size_t len;
};

LineOut g_console;

void flushLine(LineOut *o)
{
    if (o->len != 0U) {
        rtConsoleWrite(o->line, o->len);
        o->len = 0U;
    }
}

void linePut(RtOut *out, char c)
{
    LineOut *o = reinterpret_cast<LineOut *>(out);
    o->line[o->len++] = c;
    if (c == '\n' || o->len == kLineMax) {
        flushLine(o);
    }
}

}  // namespace

extern "C" int rt_vprintf(const char *fmt, va_list ap)
{
    g_console.base.put = linePut;
    return rtVFormat(&g_console.base, fmt, ap);
}
