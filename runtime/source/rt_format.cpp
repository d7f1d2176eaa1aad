/* Formatter of the runtime. Uses no floating-point operations and no
   64-bit division, so it runs unchanged on a core without FPU and without
   a C library. */
#include "rt_format.h"

#include <stdint.h>
#include <string.h>

namespace {

/* Unsigned big integer of 16-bit limbs (least significant first), each held
   in 32 bits so that products and carries fit without 64-bit arithmetic.
   Large enough for the integer part of any double times 10^40. */
constexpr int kLimbs = 80;
constexpr int kMaxPrecision = 40;
constexpr int kMaxDigits = 400;

struct BigNum {
    uint32_t limb[kLimbs];
    int used; /* limbs in use; the top one is non-zero unless used == 0 */
};

void bnSet64(BigNum *n, uint64_t v)
{
    n->used = 0;
    while (v != 0U) {
        n->limb[n->used++] = (uint32_t)(v & 0xFFFFU);
        v >>= 16;
    }
}

void bnTrim(BigNum *n)
{
    while (n->used > 0 && n->limb[n->used - 1] == 0U) {
        n->used--;
    }
}

void bnMulSmall(BigNum *n, uint32_t factor)
{
    uint32_t carry = 0;
    for (int i = 0; i < n->used; i++) {
        uint32_t p = n->limb[i] * factor + carry;
        n->limb[i] = p & 0xFFFFU;
        carry = p >> 16;
    }
    while (carry != 0U && n->used < kLimbs) {
        n->limb[n->used++] = carry & 0xFFFFU;
        carry >>= 16;
    }
}

void bnShiftLeft(BigNum *n, int bits)
{
    int whole = bits / 16;
    int part = bits % 16;
    int top = n->used + whole + 1;
    if (top > kLimbs) {
        top = kLimbs;
    }
    for (int i = top - 1; i >= 0; i--) {
        int src = i - whole;
        uint32_t hi = (src >= 0 && src < n->used) ? n->limb[src] : 0U;
        uint32_t lo = (src - 1 >= 0 && src - 1 < n->used) ? n->limb[src - 1] : 0U;
        n->limb[i] = ((hi << part) | (part != 0 ? lo >> (16 - part) : 0U)) & 0xFFFFU;
    }
    n->used = top;
    bnTrim(n);
}

void bnShiftRight(BigNum *n, int bits)
{
    int whole = bits / 16;
    int part = bits % 16;
    int used = n->used - whole;
    if (used <= 0) {
        n->used = 0;
        return;
    }
    for (int i = 0; i < used; i++) {
        uint32_t lo = n->limb[i + whole];
        uint32_t hi = (i + whole + 1 < n->used) ? n->limb[i + whole + 1] : 0U;
        n->limb[i] = ((lo >> part) | (hi << (16 - part))) & 0xFFFFU;
    }
    n->used = used;
    bnTrim(n);
}

/* Adds 2^bit. */
void bnAddPow2(BigNum *n, int bit)
{
    int i = bit / 16;
    while (n->used <= i) {
        n->limb[n->used++] = 0U;
    }
    uint32_t carry = 1U << (bit % 16);
    for (; carry != 0U && i < kLimbs; i++) {
        if (i == n->used) {
            n->limb[n->used++] = 0U;
        }
        uint32_t s = n->limb[i] + carry;
        n->limb[i] = s & 0xFFFFU;
        carry = s >> 16;
    }
}

/* Divides by 10 in place; returns the remainder. */
uint32_t bnDivTen(BigNum *n)
{
    uint32_t rem = 0;
    for (int i = n->used - 1; i >= 0; i--) {
        uint32_t cur = (rem << 16) | n->limb[i];
        n->limb[i] = cur / 10U;
        rem = cur % 10U;
    }
    bnTrim(n);
    return rem;
}

/* Decimal digits of n, most significant first, at least minDigits of them
   (zero-padded on the left). Returns the count; n is consumed. */
int bnToDecimal(BigNum *n, char *digits, int minDigits)
{
    char rev[kMaxDigits];
    int count = 0;
    while ((n->used > 0 || count < minDigits) && count < kMaxDigits) {
        rev[count++] = (char)('0' + bnDivTen(n));
    }
    for (int i = 0; i < count; i++) {
        digits[i] = rev[count - 1 - i];
    }
    return count;
}

struct Conversion {
    bool left;
    bool zero;
    bool plus;
    bool space;
    int width;
    int precision; /* -1 when not given */
};

struct Writer {
    RtOut *out;
    int count;

    void put(char c)
    {
        out->put(out, c);
        count++;
    }
    void repeat(char c, int n)
    {
        for (int i = 0; i < n; i++) {
            put(c);
        }
    }
    /* One field: sign or prefix, zero padding, body, honouring the width. */
    void field(const Conversion &s, const char *sign, const char *body, int len, bool numeric)
    {
        int signLen = (int)strlen(sign);
        int pad = s.width - signLen - len;
        if (pad < 0) {
            pad = 0;
        }
        if (!s.left && !(s.zero && numeric)) {
            repeat(' ', pad);
        }
        for (int i = 0; i < signLen; i++) {
            put(sign[i]);
        }
        if (!s.left && s.zero && numeric) {
            repeat('0', pad);
        }
        for (int i = 0; i < len; i++) {
            put(body[i]);
        }
        if (s.left) {
            repeat(' ', pad);
        }
    }
};

const char *signOf(const Conversion &s, bool negative)
{
    if (negative) {
        return "-";
    }
    if (s.plus) {
        return "+";
    }
    return s.space ? " " : "";
}

void formatUnsigned(Writer &w, const Conversion &s, uint64_t v, unsigned base, bool upper, bool negative)
{
    char body[24];
    int len = 0;
    if (base == 16U) {
        const char *hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char rev[16];
        int n = 0;
        do {
            rev[n++] = hex[v & 0xFU];
            v >>= 4;
        } while (v != 0U);
        while (n > 0) {
            body[len++] = rev[--n];
        }
    } else {
        BigNum n;
        bnSet64(&n, v);
        len = bnToDecimal(&n, body, 1);
    }
    w.field(s, signOf(s, negative), body, len, true);
}

void formatDouble(Writer &w, const Conversion &s, double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    bool negative = (bits >> 63) != 0U;
    int exponent = (int)((bits >> 52) & 0x7FFU);
    uint64_t mantissa = bits & 0xFFFFFFFFFFFFFULL;
    int precision = s.precision < 0 ? 6 : s.precision;
    if (precision > kMaxPrecision) {
        precision = kMaxPrecision;
    }

    if (exponent == 0x7FF) {
        Conversion plain = s;
        plain.zero = false;
        w.field(plain, mantissa != 0U ? "" : signOf(s, negative), mantissa != 0U ? "nan" : "inf", 3, false);
        return;
    }
    int e;
    if (exponent == 0) {
        e = -1074;
    } else {
        mantissa |= 1ULL << 52;
        e = exponent - 1075;
    }

    /* value * 10^precision = mantissa * 10^precision * 2^e, rounded to an
       integer with halves away from zero. */
    BigNum n;
    bnSet64(&n, mantissa);
    for (int i = 0; i < precision; i++) {
        bnMulSmall(&n, 10U);
    }
    if (e >= 0) {
        bnShiftLeft(&n, e);
    } else {
        bnAddPow2(&n, -e - 1);
        bnShiftRight(&n, -e);
    }

    char digits[kMaxDigits + 1];
    int count = bnToDecimal(&n, digits, precision + 1);
    char body[kMaxDigits + 2];
    int len = 0;
    for (int i = 0; i < count - precision; i++) {
        body[len++] = digits[i];
    }
    if (precision > 0) {
        body[len++] = '.';
        for (int i = count - precision; i < count; i++) {
            body[len++] = digits[i];
        }
    }
    w.field(s, signOf(s, negative), body, len, true);
}

}  // namespace

extern "C" int rtVFormat(RtOut *out, const char *fmt, va_list ap)
{
    Writer w{out, 0};
    for (const char *p = fmt; *p != '\0'; p++) {
        if (*p != '%') {
            w.put(*p);
            continue;
        }
        const char *start = p++;
        Conversion s{false, false, false, false, 0, -1};
        for (;; p++) {
            if (*p == '-') {
                s.left = true;
            } else if (*p == '0') {
                s.zero = true;
            } else if (*p == '+') {
                s.plus = true;
            } else if (*p == ' ') {
                s.space = true;
            } else {
                break;
            }
        }
        // After the flags *p may well be '1'-'9'; cppcheck takes the '0'
        // flag branch for the only way out of the loop above.
        // cppcheck-suppress knownConditionTrueFalse
        while (*p >= '0' && *p <= '9') {
            if (s.width < 10000) {
                s.width = s.width * 10 + (*p - '0');
            }
            p++;
        }
        if (*p == '.') {
            p++;
            s.precision = 0;
            while (*p >= '0' && *p <= '9') {
                if (s.precision < 10000) {
                    s.precision = s.precision * 10 + (*p - '0');
                }
                p++;
            }
        }
        int longs = 0;
        int shorts = 0; /* h: short, hh: char; the argument arrives as int */
        while (*p == 'l' || *p == 'h' || *p == 'z') {
            if (*p == 'l') {
                longs++;
            } else if (*p == 'h') {
                shorts++;
            } else {
                longs = sizeof(size_t) == 8U ? 2 : 1;
            }
            p++;
        }
        switch (*p) {
        case 'd':
        case 'i': {
            int64_t v = longs >= 2 ? va_arg(ap, long long) : longs == 1 ? va_arg(ap, long) : va_arg(ap, int);
            if (longs == 0 && shorts > 0) {
                v = shorts >= 2 ? (int64_t)(signed char)v : (int64_t)(short)v;
            }
            uint64_t mag = v < 0 ? 0U - (uint64_t)v : (uint64_t)v;
            formatUnsigned(w, s, mag, 10U, false, v < 0);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint64_t v = longs >= 2   ? va_arg(ap, unsigned long long)
                         : longs == 1 ? va_arg(ap, unsigned long)
                                      : va_arg(ap, unsigned int);
            if (longs == 0 && shorts > 0) {
                v = shorts >= 2 ? (uint64_t)(unsigned char)v : (uint64_t)(unsigned short)v;
            }
            Conversion us = s;
            us.plus = false;
            us.space = false;
            formatUnsigned(w, us, v, *p == 'u' ? 10U : 16U, *p == 'X', false);
            break;
        }
        case 'f':
        case 'F':
            formatDouble(w, s, va_arg(ap, double));
            break;
        case 'c': {
            char c = (char)va_arg(ap, int);
            w.field(s, "", &c, 1, false);
            break;
        }
        case 's': {
            const char *str = va_arg(ap, const char *);
            if (str == nullptr) {
                str = "(null)";
            }
            int len = 0;
            while (str[len] != '\0' && (s.precision < 0 || len < s.precision)) {
                len++;
            }
            w.field(s, "", str, len, false);
            break;
        }
        case '%':
            w.put('%');
            break;
        default:
            /* Unknown conversion: print it as written. */
            for (const char *q = start; q <= p && *q != '\0'; q++) {
                w.put(*q);
            }
            if (*p == '\0') {
                return w.count;
            }
            break;
        }
    }
    return w.count;
}

namespace {

struct BufferOut {
    RtOut base;
    char *buf;
    size_t size;
    size_t pos;
};

void bufferPut(RtOut *out, char c)
{
    BufferOut *b = reinterpret_cast<BufferOut *>(out);
    if (b->size != 0U && b->pos + 1U < b->size) {
        b->buf[b->pos] = c;
    }
    b->pos++;
}

}  // namespace

extern "C" int rt_snprintf(char *buf, size_t size, const char *fmt, ...)
{
    BufferOut b{{bufferPut}, buf, size, 0U};
    va_list ap;
    va_start(ap, fmt);
    int n = rtVFormat(&b.base, fmt, ap);
    va_end(ap);
    if (size != 0U) {
        buf[b.pos < size ? b.pos : size - 1U] = '\0';
    }
    return n;
}
