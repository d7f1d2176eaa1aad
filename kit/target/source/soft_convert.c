/* SPDX-License-Identifier: Apache-2.0 */
/* The two widening conversions of the soft-float ABI that the image needs:
   int to double and float to double. Both are exact (every int and every
   float is a double), so there is nothing to round, and they are plain
   integer code. They stand in for libgcc's versions, which live in one
   block of code with the whole double addition and would bring all of it
   along. Float addition is the kit's too (soft_add.c); the other
   floating-point routines are libgcc's.

   A double comes back in r0:r1 as a uint64_t does (in big-endian order the
   high word in r0), and a float argument arrives in r0 as a uint32_t does,
   so these C signatures are the routines' calling convention. */
#include <stdint.h>

/* A double from its high and low words. */
static uint64_t words(uint32_t high, uint32_t low) { return ((uint64_t)high << 32) | low; }

uint64_t __aeabi_i2d(int32_t value)
{
    if (value == 0) {
        return 0U;
    }
    uint32_t sign = value < 0 ? 0x80000000U : 0U;
    uint32_t mag = value < 0 ? 0U - (uint32_t)value : (uint32_t)value;
    /* Leading 1 moved to bit 31; below it the 31 top bits of the fraction.
       The leading 1 lands on bit 20 of the high word, one above the
       exponent field's lowest bit: the exponent is added one less. */
    int shift = __builtin_clz(mag);
    uint32_t m = mag << shift;
    uint32_t exponent = 1023U + 31U - (uint32_t)shift;
    return words(sign + ((exponent - 1U) << 20) + (m >> 11), m << 21);
}

uint64_t __aeabi_f2d(uint32_t value)
{
    uint32_t sign = value & 0x80000000U;
    uint32_t exponent = (value >> 23) & 0xFFU;
    uint32_t fraction = value & 0x7FFFFFU;
    if (exponent == 0U) {
        /* Zero, or a subnormal fraction * 2^-149: the fraction as a double,
           scaled down by 2^149 in its exponent (which stays above 0). */
        return fraction == 0U ? words(sign, 0U) : __aeabi_i2d((int32_t)fraction) - (149ULL << 52) + words(sign, 0U);
    }
    if (exponent == 0xFFU) {
        /* Infinity, or a NaN with its payload kept and made quiet. */
        exponent = 0x7FFU - (1023U - 127U);
        sign |= fraction != 0U ? 0x80000U : 0U;
    }
    return words(sign | ((exponent + 1023U - 127U) << 20) | (fraction >> 3), fraction << 29);
}
