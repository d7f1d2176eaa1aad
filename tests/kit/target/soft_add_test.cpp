// SPDX-License-Identifier: Apache-2.0
// The target kit's float addition, compiled for the host and compared bit
// for bit with the host's own (IEEE single addition, round to nearest with
// ties to even, which is one right answer for every pair of numbers).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

extern "C" std::uint32_t __aeabi_fadd(std::uint32_t a, std::uint32_t b);

namespace {

std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

std::uint32_t hostAdd(std::uint32_t a, std::uint32_t b)
{
    volatile float x = std::bit_cast<float>(a);
    volatile float y = std::bit_cast<float>(b);
    return bitsOf(x + y);
}

bool isNan(std::uint32_t bits) { return (bits & 0x7F800000U) == 0x7F800000U && (bits & 0x7FFFFFU) != 0U; }

// Checks one pair both ways round. A NaN result is quiet and carries an
// operand's payload (the default NaN for infinity minus infinity).
::testing::AssertionResult addsLikeTheHost(std::uint32_t a, std::uint32_t b)
{
    for (int order = 0; order < 2; order++) {
        std::uint32_t got = __aeabi_fadd(a, b);
        std::uint32_t want = hostAdd(a, b);
        if (isNan(want)) {
            bool fromOperand = (isNan(a) && got == (a | 0x400000U)) || (isNan(b) && got == (b | 0x400000U));
            bool defaultNan = !isNan(a) && !isNan(b) && got == 0x7FC00000U;
            if (!fromOperand && !defaultNan) {
                return ::testing::AssertionFailure()
                       << std::hex << a << " + " << b << " gave " << got << ", not a quiet NaN of an operand";
            }
        } else if (got != want) {
            return ::testing::AssertionFailure()
                   << std::hex << a << " + " << b << " gave " << got << ", the host " << want;
        }
        std::swap(a, b);
    }
    return ::testing::AssertionSuccess();
}

// Every sum the firmware makes: the running total of up to eight cell
// voltages, each a sample count times the scale rounded to a float.
TEST(SoftAdd, EveryPackSumOfEqualSamples)
{
    for (std::uint32_t count = 0; count <= 0xFFFFU; count++) {
        std::uint32_t v = bitsOf(static_cast<float>(count * 0.000076295));
        std::uint32_t sum = 0;
        for (int cell = 0; cell < 8; cell++) {
            ASSERT_TRUE(addsLikeTheHost(sum, v)) << "count " << count;
            sum = __aeabi_fadd(sum, v);
        }
    }
}

// Zeros, subnormals, the ends of the normal range, infinities and NaNs,
// against each other and against numbers near them.
TEST(SoftAdd, SpecialValuesAndEdges)
{
    std::vector<std::uint32_t> values = {
        0x00000000U, 0x00000001U, 0x00000002U, 0x007FFFFFU, 0x00800000U, 0x00800001U, 0x00FFFFFFU,
        0x01000000U, 0x3F800000U, 0x3F800001U, 0x3FFFFFFFU, 0x4B000000U, 0x4B7FFFFFU, 0x7F000000U,
        0x7F7FFFFEU, 0x7F7FFFFFU, 0x7F800000U, 0x7F800001U, 0x7FC00000U, 0x7FFFFFFFU, 0x7FA12345U,
        0x33800000U, 0x34000000U, 0x33FFFFFFU, 0x0C000000U, 0x0BFFFFFFU,
    };
    std::size_t n = values.size();
    for (std::size_t i = 0; i < n; i++) {
        values.push_back(values[i] | 0x80000000U);
    }
    for (std::uint32_t a : values) {
        for (std::uint32_t b : values) {
            ASSERT_TRUE(addsLikeTheHost(a, b));
        }
    }
}

// Every difference of exponents, either sign, with fractions chosen to
// land on ties, near-ties and cancellations: the low bits all zero, all
// one, a single one and random, and the second operand near the first.
TEST(SoftAdd, EveryExponentDistance)
{
    std::mt19937 rng(21);
    auto fraction = [&](int kind) -> std::uint32_t {
        switch (kind) {
        case 0:
            return 0U;
        case 1:
            return 0x7FFFFFU;
        case 2:
            return 1U << (rng() % 23);
        case 3:
            return 0x400000U;
        default:
            return static_cast<std::uint32_t>(rng()) & 0x7FFFFFU;
        }
    };
    for (std::uint32_t ea = 0; ea < 255; ea++) {
        for (int k = 0; k < 40; k++) {
            std::uint32_t eb = k < 30 ? (ea >= static_cast<std::uint32_t>(k) ? ea - static_cast<std::uint32_t>(k) : 0U)
                                      : static_cast<std::uint32_t>(rng() % 255);
            for (int fa = 0; fa < 5; fa++) {
                for (int fb = 0; fb < 5; fb++) {
                    std::uint32_t a = (ea << 23) | fraction(fa);
                    std::uint32_t b = (eb << 23) | fraction(fb);
                    for (std::uint32_t signs = 0; signs < 4; signs++) {
                        std::uint32_t sa = a | ((signs & 1U) << 31);
                        std::uint32_t sb = b | ((signs >> 1) << 31);
                        ASSERT_TRUE(addsLikeTheHost(sa, sb));
                        ASSERT_TRUE(addsLikeTheHost(sa, sa + 1U));
                        ASSERT_TRUE(addsLikeTheHost(sa, (sa ^ 0x80000000U) + 1U));
                    }
                }
            }
        }
    }
}

TEST(SoftAdd, RandomPairs)
{
    std::mt19937 rng(22);
    for (int i = 0; i < 2000000; i++) {
        auto a = static_cast<std::uint32_t>(rng());
        // Half the pairs with exponents close together, where the
        // significands overlap and cancellations happen.
        std::uint32_t b = static_cast<std::uint32_t>(rng());
        if ((i & 1) != 0) {
            std::uint32_t e = (((a >> 23) & 0xFFU) + static_cast<std::uint32_t>(rng() % 9U) + 252U) % 255U;
            b = (b & 0x807FFFFFU) | (e << 23);
        }
        ASSERT_TRUE(addsLikeTheHost(a, b));
    }
}

}  // namespace
