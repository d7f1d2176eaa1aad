// SPDX-License-Identifier: Apache-2.0
// The target kit's int-to-double and float-to-double conversions, compiled
// for the host and compared bit for bit with the host's own conversions
// (both are exact, so there is one right answer for every input).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

extern "C" {
std::uint64_t __aeabi_i2d(std::int32_t value);
std::uint64_t __aeabi_f2d(std::uint32_t value);
}

namespace {

std::uint64_t hostI2d(std::int32_t v) { return std::bit_cast<std::uint64_t>(static_cast<double>(v)); }

TEST(SoftConvert, IntToDoubleIsTheHostConversion)
{
    // Every sample count, the ends of the range and powers of two either side.
    for (std::int32_t v = -70000; v <= 70000; v++) {
        ASSERT_EQ(__aeabi_i2d(v), hostI2d(v)) << v;
    }
    const std::int32_t edges[] = {
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min() + 1,
        std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max() - 1};
    for (std::int32_t v : edges) {
        EXPECT_EQ(__aeabi_i2d(v), hostI2d(v)) << v;
    }
    for (int bit = 0; bit < 31; bit++) {
        for (std::int32_t d : {-1, 0, 1}) {
            std::int32_t v = static_cast<std::int32_t>((std::uint32_t{1} << bit) + static_cast<std::uint32_t>(d));
            EXPECT_EQ(__aeabi_i2d(v), hostI2d(v)) << v;
            EXPECT_EQ(__aeabi_i2d(-v), hostI2d(-v)) << -v;
        }
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 1000000; i++) {
        auto v = static_cast<std::int32_t>(rng());
        ASSERT_EQ(__aeabi_i2d(v), hostI2d(v)) << v;
    }
}

TEST(SoftConvert, FloatToDoubleIsTheHostConversion)
{
    // Every exponent (zero and subnormals, normals, infinity and NaN) with
    // both signs and a spread of fractions, then random patterns.
    std::mt19937 rng(12);
    for (std::uint32_t sign = 0; sign < 2; sign++) {
        for (std::uint32_t exponent = 0; exponent < 256; exponent++) {
            for (int k = 0; k < 2000; k++) {
                std::uint32_t fraction =
                    k < 24 ? (std::uint32_t{1} << k) - 1U : static_cast<std::uint32_t>(rng()) & 0x7FFFFFU;
                std::uint32_t bits = (sign << 31) | (exponent << 23) | fraction;
                float f = std::bit_cast<float>(bits);
                std::uint64_t got = __aeabi_f2d(bits);
                if (std::isnan(f)) {
                    // The payload moves up into the double's fraction, made quiet.
                    std::uint64_t want = (std::uint64_t{sign} << 63) | 0x7FF8000000000000ULL |
                                         (static_cast<std::uint64_t>(fraction) << 29);
                    ASSERT_EQ(got, want) << std::hex << bits;
                } else {
                    ASSERT_EQ(got, std::bit_cast<std::uint64_t>(static_cast<double>(f))) << std::hex << bits;
                }
            }
        }
    }
    for (int i = 0; i < 1000000; i++) {
        auto bits = static_cast<std::uint32_t>(rng());
        float f = std::bit_cast<float>(bits);
        if (!std::isnan(f)) {
            ASSERT_EQ(__aeabi_f2d(bits), std::bit_cast<std::uint64_t>(static_cast<double>(f))) << std::hex << bits;
        }
    }
}

}  // namespace
