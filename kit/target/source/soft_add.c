/* SPDX-License-Identifier: Apache-2.0 */
/* Float addition of the soft-float ABI (__aeabi_fadd), the one float
   operation the firmware does besides the conversions: IEEE single
   addition, rounded to nearest with ties to even, in plain integer code.
   It stands in for libgcc's, which shares one block of code with float
   subtraction and four integer-to-float conversions the image never calls.
   Floats arrive and return in r0/r1 as uint32_t values do, so this C
   signature is the routine's calling convention.

   The two significands are aligned in 32-bit words with six bits below
   the last place of the larger operand's significand; the bits of the
   smaller one shifted out below them are kept as one sticky bit in the
   lowest place. The sum or difference is then exact to within that
   sticky bit, which lies at least four places below the half-way point
   of the result's last place even after the one-place normalising shift
   left that an inexact difference can need (a difference that cancels
   more, with exponents at most one apart, is exact), so it decides
   nothing but the tie: the rounding is that of the exact sum.

   NaN operands give a quiet NaN: the larger-magnitude operand's (a NaN's
   magnitude is above every number's), quietened; infinity minus infinity
   gives the default NaN 0x7FC00000. */
#include <stdint.h>

#define SIGN 0x80000000U
#define MAGNITUDE 0x7FFFFFFFU
#define FRACTION 0x7FFFFFU
#define INFINITY_BITS 0x7F800000U
#define EXTRA 6 /* bits below the significand's last place */

uint32_t __aeabi_fadd(uint32_t a, uint32_t b)
{
    uint32_t absA = a & MAGNITUDE;
    uint32_t absB = b & MAGNITUDE;
    if (absA < absB) {
        uint32_t t = a;
        a = b;
        b = t;
        t = absA;
        absA = absB;
        absB = t;
    }
    int subtract = ((a ^ b) & SIGN) != 0U;
    if (__builtin_expect(absA >= INFINITY_BITS, 0)) {
        if (absA != INFINITY_BITS) {
            return a | 0x400000U;
        }
        return subtract && absB == INFINITY_BITS ? 0x7FC00000U : a;
    }
    if (__builtin_expect(absB == 0U, 0)) {
        /* x + 0 is x; of two zeros, the sum is -0 only if both are. */
        return absA != 0U ? a : a & b;
    }
    /* Exponents, that of the smallest normal for subnormals, and the
       significands with their leading 1 (none for a subnormal): the
       magnitude less the exponent field beyond that one. */
    uint32_t ea = absA >> 23;
    uint32_t eb = absB >> 23;
    ea += ea == 0U;
    eb += eb == 0U;
    uint32_t ma = (absA - ((ea - 1U) << 23)) << EXTRA;
    uint32_t mb = (absB - ((eb - 1U) << 23)) << EXTRA;
    /* Past 31 places b is all sticky bit: the same as 31 places. */
    uint32_t d = ea - eb;
    if (d > 31U) {
        d = 31U;
    }
    mb = (mb >> d) | ((mb & ((1U << d) - 1U)) != 0U);
    uint32_t m = subtract ? ma - mb : ma + mb;
    if (m == 0U) {
        return 0U; /* x - x is +0 */
    }
    /* Normalise: the leading 1 to bit 23 + EXTRA, the exponent not below 1
       (a result below the smallest normal stays subnormal). */
    int32_t e = (int32_t)ea;
    int shift = __builtin_clz(m) - (31 - 23 - EXTRA);
    if (shift < 0) {
        m = (m >> 1) | (m & 1U);
        e++;
    } else {
        if (shift > e - 1) {
            shift = e - 1;
        }
        m <<= shift;
        e -= shift;
    }
    /* To nearest, ties to even: adding just under half a last place, and
       the last place's own bit, carries exactly when the bits below are
       over half, or half with an odd last place. */
    m = (m + (1U << (EXTRA - 1)) - 1U + ((m >> EXTRA) & 1U)) >> EXTRA;
    /* The leading 1 adds one to the exponent field, and a rounding carry
       out of the significand another: both land where they should. */
    uint32_t r = ((uint32_t)(e - 1) << 23) + m;
    if (r >= INFINITY_BITS) {
        r = INFINITY_BITS;
    }
    return (a & SIGN) | r;
}
