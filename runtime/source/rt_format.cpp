// SPDX-License-Identifier: Apache-2.0
/* Formatter of the runtime. Uses no floating-point operations and no
   64-bit division, so it runs unchanged on a core without FPU and without
   a C library, and its stack use is fixed: one number of 64 16-bit limbs
   and a few words, whatever it prints.

   Every number is printed from an exact integer kept in binary: an integer
   argument as it is, a double d = m * 2^e as m * 2^e (e >= 0, all decimals
   0) or as m * 10^p * 2^e rounded half up to an integer (e < 0). Its digits
   are produced most significant first without a digit buffer, a group of
   four at a time. An integer below 2^32 is divided by the core directly;
   a wider one is rebuilt from its recipe in limbs for each group and
   divided down to it. The worst case, DBL_MAX, rebuilds a 1024-bit
   integer 78 times. Most doubles a program prints with a fraction, a
   float's value at a few decimals, take the fast path (fixedScaled): the
   rounded integer computed once in 64 bits, the same integer as the limbs
   would give, so the same text. */
#include "rt_format.h"

#include <stdint.h>

namespace {

constexpr int kMaxPrecision = 40;

/* Unsigned integer of 16-bit limbs, least significant first. Every double
   is below 2^1024, and m * 10^40 below 2^186: 64 limbs hold either. */
constexpr int kLimbs = 64;

struct BigNum {
    union {
        uint16_t limb[kLimbs];
        uint32_t small; /* the number itself while used is -1 */
    };
    int used; /* limbs in use; the top one is non-zero unless used == 0 */
};

void bnTrim(BigNum *n)
{
    while (n->used > 0 && n->limb[n->used - 1] == 0U) {
        n->used--;
    }
}

/* n = floor(n / d); returns n mod d. d at most 2^16. */
uint32_t bnDivSmall(BigNum *n, uint32_t d)
{
    uint32_t rem = 0;
    for (uint16_t *p = n->limb + n->used; p != n->limb;) {
        uint32_t cur = (rem << 16) | *--p;
        *p = (uint16_t)(cur / d);
        rem = cur % d;
    }
    bnTrim(n);
    return rem;
}

/* A number to print: the digits of the integer round(mant * 10^pow10 *
   2^exp2) (halves up when exp2 < 0) in base 10 or 16 (letters from
   `alpha` on), then `zeros` zeros, with a point before the last `point` of
   all of them, after the sign (none if 0). */
struct Number {
    uint64_t mant;
    int16_t pow10;
    int16_t exp2;
    int16_t zeros;
    int16_t point;
    uint8_t base;
    char alpha;
    char sign;
};

/* Builds the integer of num in n: the mantissa, times 10 pow10 times,
   then times 2^exp2 in steps of at most 16 bits. A negative exp2 rounds:
   floor(x / 2^k + 1/2) = floor((floor(x / 2^(k-1)) + 1) / 2), so the
   division stops one bit early, adds 1 and drops that bit. Each step is a
   multiply-add (factor at most 2^16, addend below it) or a division, the
   multiply-add written once, here, so no call is deeper than a division. */
void build(BigNum *n, const Number &num)
{
    n->used = 0;
    for (uint64_t v = num.mant; v != 0U; v >>= 16) {
        n->limb[n->used++] = (uint16_t)v;
    }
    int tens = num.pow10;
    int e = num.exp2 < 0 ? num.exp2 + 1 : num.exp2;
    bool round = num.exp2 < 0;
    for (;;) {
        uint32_t factor = 1U;
        uint32_t carry = 0U;
        if (tens > 0) {
            factor = 10U;
            tens--;
        } else if (e > 0) {
            int step = e > 16 ? 16 : e;
            factor = 1U << step;
            e -= step;
        } else if (e < 0) {
            int step = e < -16 ? 16 : -e;
            (void)bnDivSmall(n, 1U << step);
            e += step;
            continue;
        } else if (round) {
            carry = 1U;
            round = false;
            e = -1;
        } else {
            break;
        }
        for (int i = 0; i < n->used; i++) {
            uint32_t v = n->limb[i] * factor + carry;
            n->limb[i] = (uint16_t)v;
            carry = v >> 16;
        }
        if (carry != 0U && n->used < kLimbs) {
            n->limb[n->used++] = (uint16_t)carry;
        }
    }
}

/* Flags of a conversion. */
constexpr unsigned kLeft = 1U;
constexpr unsigned kZero = 2U;
constexpr unsigned kPlus = 4U;
constexpr unsigned kSpace = 8U;

struct Conversion {
    unsigned flags;
    int width;
    int precision; /* -1 when not given */
};

/* The formatter's side of the sink. Characters are counted at each flush
   and at the end, from where the sink's next pointer went since the last
   one: nothing is counted per character. */
struct Writer {
    RtOut *out;
    char *mark; /* out->next after the last flush */
    int count;

    __attribute__((noinline)) void flush()
    {
        count += (int)(out->next - mark);
        out->flush(out);
        mark = out->next;
    }
    void put(char c)
    {
        char *n = out->next;
        *n++ = c;
        out->next = n;
        if (n == out->end || c == '\n') {
            flush();
        }
    }
    int total() const { return count + (int)(out->next - mark); }
    __attribute__((noinline)) void repeat(char c, int n)
    {
        for (int i = 0; i < n; i++) {
            put(c);
        }
    }
    /* Starts a field of len characters after the sign (none if 0): the
       padding in front, the sign, zero padding. Returns the padding due
       after the field. */
    int open(const Conversion &s, char sign, int len)
    {
        int pad = s.width - (sign != '\0' ? 1 : 0) - len;
        if (pad < 0) {
            pad = 0;
        }
        if ((s.flags & (kLeft | kZero)) == 0U) {
            repeat(' ', pad);
        }
        if (sign != '\0') {
            put(sign);
        }
        if ((s.flags & (kLeft | kZero)) == kZero) {
            repeat('0', pad);
        }
        return (s.flags & kLeft) != 0U ? pad : 0;
    }
    void text(const Conversion &s, char sign, const char *body, int len)
    {
        int after = open(s, sign, len);
        for (int i = 0; i < len; i++) {
            put(body[i]);
        }
        repeat(' ', after);
    }
};

char signOf(const Conversion &s, bool negative)
{
    if (negative) {
        return '-';
    }
    if ((s.flags & kPlus) != 0U) {
        return '+';
    }
    return (s.flags & kSpace) != 0U ? ' ' : '\0';
}

/* With g >= 0, group g of the number's digits counted from the bottom in
   fours (a number below base^4); with g < 0, how many digits it has: four
   for every group below the top one, and the top group's own. A number
   that is a 32-bit integer as it stands is divided by the core; any other
   is built in this function's own frame, which is gone again when the
   caller prints: the deepest stack is either this or the output, never
   both. */
__attribute__((noinline)) uint32_t numberDigits(const Number &num, int g)
{
    BigNum n;
    n.used = -1;
    n.small = (uint32_t)num.mant;
    if ((num.mant >> 32) != 0U || num.pow10 != 0 || num.exp2 != 0) {
        build(&n, num);
    }
    const uint32_t group = num.base * num.base * num.base * num.base;
    uint32_t rem = 0;
    uint32_t count = 0;
    for (;; g--) {
        if (n.used < 0) {
            if (n.small == 0U) {
                break;
            }
            rem = n.small % group;
            n.small /= group;
        } else {
            if (n.used == 0) {
                break;
            }
            rem = bnDivSmall(&n, group);
        }
        if (g == 0) {
            return rem;
        }
        count += 4U;
    }
    if (g >= 0) {
        return 0U;
    }
    if (count != 0U) {
        for (count -= 4U; rem != 0U; rem /= num.base) {
            count++;
        }
    }
    return count;
}

void formatNumber(Writer &w, const Conversion &s, const Number &num)
{
    int count = (int)numberDigits(num, -1);
    /* At least one digit before the point. */
    int least = num.point + 1 - num.zeros;
    if (count < least) {
        count = least;
    }
    int after = w.open(s, num.sign, count + num.zeros + (num.point > 0 ? 1 : 0));
    uint32_t digits = 0;
    for (int j = count - 1; j >= -num.zeros; j--) {
        if (j >= 0 && (j == count - 1 || (j & 3) == 3)) {
            digits = numberDigits(num, j >> 2);
        }
        if (j + 1 + num.zeros == num.point) {
            w.put('.');
        }
        uint32_t d = 0;
        if (j >= 0) {
            d = digits;
            for (int k = j & 3; k > 0; k--) {
                d /= num.base;
            }
            d %= num.base;
        }
        w.put((char)(d < 10U ? '0' + d : (uint32_t)num.alpha + d - 10U));
    }
    w.repeat(' ', after);
}

/* Fast path of %f. The exact path builds round(m * 10^p * 2^-k), halves
   up, in 16-bit limbs, every time it needs a group of digits. For most
   doubles a program prints, a float's value or a few decimals, the same
   integer fits 64 bits, and this computes it once, exactly:

   1. m * 2^-k = (m >> t) * 2^-(k-t) for the t = min(trailing zero bits of
      m, k): the value is the same, with an odd mantissa or no fraction
      (k - t = 0) left.
   2. X = m * 10^p by p multiplications by 10, each after checking that
      the product stays below 2^64 (m <= floor((2^64 - 1) / 10)), so X is
      exact. If one would not, the number keeps its recipe (with the
      stripped mantissa, the same value) and the exact path prints it.
   3. q = floor(X / 2^k + 1/2), the rounding half up of the exact path.
      k = 0: q = X. 0 < k <= 64: with X = a * 2^(k-1) + r, 0 <= r <
      2^(k-1), X / 2^k + 1/2 = (a + 1) / 2 + r / 2^k with r / 2^k < 1/2,
      so q = floor((a + 1) / 2) = ((X >> (k-1)) + 1) >> 1 (a + 1 does not
      wrap: a < 2^64 / 2^(k-1), and for k = 1 X is even if p > 0 and
      below 2^53 if p = 0). k > 64: X < 2^64 <= 2^(k-1), so X / 2^k < 1/2
      and q = 0, no tie.

   q is then the number's whole recipe (no powers of 10 or 2 left), and
   the digits, point and padding come from the same code as on the exact
   path: both print the same integer, so the same text, on the fast
   path's whole domain, which is every non-zero finite double with a
   fraction (e < 0) at a precision for which m * 10^p < 2^64 after step 1.
   Whole doubles (e >= 0) keep their recipe, which needs no rounding.
   Not inlined, so that its registers are saved beside the digits' frame
   rather than in the formatter's, which is under it. */
__attribute__((noinline)) void fixedScaled(Number &num)
{
    uint64_t m = num.mant;
    int k = -num.exp2;
    uint32_t low = (uint32_t)m;
    int t = low != 0U ? __builtin_ctz(low) : 32 + __builtin_ctz((uint32_t)(m >> 32));
    if (t > k) {
        t = k;
    }
    m >>= t;
    k -= t;
    num.mant = m;
    num.exp2 = (int16_t)-k;
    for (int p = num.pow10; p > 0; p--) {
        if (m > UINT64_MAX / 10U) {
            return;
        }
        m *= 10U;
    }
    if (k > 0) {
        m = k > 64 ? 0U : ((m >> (k - 1)) + 1U) >> 1;
    }
    num.mant = m;
    num.exp2 = 0;
    num.pow10 = 0;
}

/* The number a %f conversion prints, in num; infinity and NaN are
   printed here instead, and then it returns false. */
bool fixedNumber(Writer &w, Conversion &s, double value, Number &num)
{
    uint64_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    num.sign = signOf(s, (bits >> 63) != 0U);
    int exponent = (int)((bits >> 52) & 0x7FFU);
    uint64_t mantissa = bits & 0xFFFFFFFFFFFFFULL;
    int precision = s.precision < 0 ? 6 : s.precision;
    if (precision > kMaxPrecision) {
        precision = kMaxPrecision;
    }

    if (exponent == 0x7FF) {
        s.flags &= ~kZero;
        w.text(s, mantissa != 0U ? '\0' : num.sign, mantissa != 0U ? "nan" : "inf", 3);
        return false;
    }
    num.mant = mantissa;
    num.exp2 = -1074;
    if (exponent != 0) {
        num.mant |= 1ULL << 52;
        num.exp2 = (int16_t)(exponent - 1075);
    }
    /* An integer (e >= 0) has only zero decimals; otherwise the decimals
       come from scaling by 10^precision before the rounding shift. */
    num.point = (int16_t)precision;
    if (num.exp2 >= 0) {
        num.zeros = (int16_t)precision;
        return true;
    }
    num.pow10 = (int16_t)precision;
    if (num.mant != 0U) {
        fixedScaled(num);
    }
    return true;
}

/* A decimal field of the format (width or precision), capped, into v;
   returns the character after it. */
__attribute__((noinline)) const char *decimalField(const char *p, int &v)
{
    v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (v < 10000) {
            v = v * 10 + (*p - '0');
        }
    }
    return p;
}

}  // namespace

extern "C" int rtVFormat(RtOut *out, const char *fmt, va_list ap)
{
    Writer w{out, out->next, 0};
    for (const char *p = fmt; *p != '\0'; p++) {
        if (*p != '%') {
            w.put(*p);
            continue;
        }
        const char *start = p++;
        Conversion s{0U, 0, -1};
        for (;; p++) {
            unsigned flag = *p == '-' ? kLeft : *p == '0' ? kZero : *p == '+' ? kPlus : *p == ' ' ? kSpace : 0U;
            if (flag == 0U) {
                break;
            }
            s.flags |= flag;
        }
        p = decimalField(p, s.width);
        if (*p == '.') {
            p = decimalField(p + 1, s.precision);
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
        char c = *p;
        Number num{0U, 0, 0, 0, 0, 10U, 'a', '\0'};
        bool number = false;
        if (c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X') {
            bool isSigned = c == 'd' || c == 'i';
            uint64_t v;
            if (longs >= 2) {
                v = va_arg(ap, unsigned long long);
            } else if (longs == 1 && sizeof(long) > sizeof(int)) {
                /* (Where long is as wide as int, the int path below reads it.) */
                unsigned long l = va_arg(ap, unsigned long);
                v = isSigned ? (uint64_t)(int64_t)(long)l : (uint64_t)l;
            } else {
                unsigned u = va_arg(ap, unsigned);
                if (shorts >= 2) {
                    u = isSigned ? (unsigned)(signed char)u : (unsigned char)u;
                } else if (shorts == 1) {
                    u = isSigned ? (unsigned)(short)u : (unsigned short)u;
                }
                v = isSigned ? (uint64_t)(int64_t)(int)u : (uint64_t)u;
            }
            bool negative = isSigned && (int64_t)v < 0;
            if (negative) {
                v = 0U - v;
            }
            num.mant = v;
            if (c == 'x' || c == 'X') {
                num.base = 16U;
                num.alpha = (char)(c - 'X' + 'A');
            }
            num.sign = isSigned ? signOf(s, negative) : '\0';
            number = true;
        } else if (c == 'f' || c == 'F') {
            number = fixedNumber(w, s, va_arg(ap, double), num);
        } else if (c == 'c' || c == 's') {
            char ch = '\0';
            const char *str = &ch;
            int len = 1;
            if (c == 'c') {
                ch = (char)va_arg(ap, int);
            } else {
                str = va_arg(ap, const char *);
                if (str == nullptr) {
                    str = "(null)";
                }
                for (len = 0; str[len] != '\0' && (s.precision < 0 || len < s.precision); len++) {
                }
            }
            s.flags &= ~kZero;
            w.text(s, '\0', str, len);
        } else if (c == '%') {
            w.put('%');
        } else {
            /* Unknown conversion: print it as written. */
            for (const char *q = start; q <= p && *q != '\0'; q++) {
                w.put(*q);
            }
            if (c == '\0') {
                break;
            }
        }
        if (number) {
            formatNumber(w, s, num);
        }
    }
    return w.total();
}

namespace {

/* rt_snprintf's sink: the caller's buffer less the terminator's place,
   then a scratch buffer over and over, for the characters that only
   count. */
struct BufferOut {
    RtOut base;
    char scratch[8];
};

void bufferFull(RtOut *out)
{
    BufferOut *b = reinterpret_cast<BufferOut *>(out);
    if (out->next == out->end) {
        out->next = b->scratch;
        out->end = b->scratch + sizeof b->scratch;
    }
}

}  // namespace

/* The fast path of %f on its own, for the tests: true with the integer
   round(mant * 2^exp2 * 10^precision) in *scaled where it takes the
   number, false where it leaves it to the exact path. */
extern "C" bool rtFixedFastPath(uint64_t mant, int exp2, int precision, uint64_t *scaled)
{
    Number num{mant, (int16_t)precision, (int16_t)exp2, 0, 0, 10U, 'a', '\0'};
    if (mant == 0U || exp2 >= 0) {
        return false;
    }
    fixedScaled(num);
    *scaled = num.mant;
    return num.exp2 == 0 && num.pow10 == 0;
}

extern "C" int rt_snprintf(char *buf, size_t size, const char *fmt, ...)
{
    BufferOut b{{buf, buf + (size != 0U ? size - 1U : 0U), bufferFull}, {}};
    if (size <= 1U) {
        b.base.next = b.scratch;
        b.base.end = b.scratch + sizeof b.scratch;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = rtVFormat(&b.base, fmt, ap);
    va_end(ap);
    if (size != 0U) {
        buf[(size_t)n < size ? (size_t)n : size - 1U] = '\0';
    }
    return n;
}
