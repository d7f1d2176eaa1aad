/* The two widening conversions of the soft-float ABI that the image needs:
   int to double and float to double. Both are exact (every int and every
   float is a double), so there is nothing to round, and they are plain
   integer code. They stand in for libgcc's versions, which live in one
   block of code with the whole double addition and would bring all of it
   along; the other floating-point routines are libgcc's.

   A double comes back in r0:r1 as a uint64_t does (in big-endian order the
   high word in r0), and a float argument arrives in r0 as a uint32_t does,
   so these C signatures are the routines' calling convention. */
#include <stdint.h>

#define DOUBLE_BIAS 1023U
#define FLOAT_BIAS 127U

uint64_t __aeabi_i2d(int32_t value)
{
    if (value == 0) {
        return 0U;
    }
    uint64_t sign = value < 0 ? 1ULL << 63 : 0U;
    uint32_t mag = value < 0 ? 0U - (uint32_t)value : (uint32_t)value;
    int top = 31 - __builtin_clz(mag); /* the leading 1 is bit `top` */
    /* The bits below the leading 1 become the top of the fraction. */
    uint64_t fraction = ((uint64_t)mag << (52 - top)) & 0xFFFFFFFFFFFFFULL;
    return sign | ((uint64_t)(DOUBLE_BIAS + (uint32_t)top) << 52) | fraction;
}

uint64_t __aeabi_f2d(uint32_t value)
{
    uint64_t sign = (uint64_t)(value >> 31) << 63;
    uint32_t exponent = (value >> 23) & 0xFFU;
    uint32_t fraction = value & 0x7FFFFFU;
    if (exponent == 0xFFU) {
        /* Infinity, or a NaN with its payload kept and made quiet. */
        uint64_t nan = fraction != 0U ? 1ULL << 51 : 0U;
        return sign | 0x7FF0000000000000ULL | nan | ((uint64_t)fraction << 29);
    }
    if (exponent == 0U) {
        /* Zero, or a subnormal fraction * 2^-149: the fraction as a double,
           scaled down by 2^149 in its exponent (which stays above 0). */
        return fraction == 0U ? sign : sign | (__aeabi_i2d((int32_t)fraction) - (149ULL << 52));
    }
    return sign | ((uint64_t)(exponent + DOUBLE_BIAS - FLOAT_BIAS) << 52) | ((uint64_t)fraction << 29);
}
