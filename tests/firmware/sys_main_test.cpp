// SPDX-License-Identifier: Apache-2.0
// The application's pack voltage: samples 1-8 of a response frame summed in
// float, and the line it prints for them.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "case_name.h"
#include "rt_format.h"
#include "sys_main.h"
#include "test_reference.h"

namespace {

using Frame = std::array<BYTE, 132>;
using Samples = std::array<std::uint16_t, 18>;

// Feeds response frames to getCellVoltage, compares the returned float with a reference, usually
// bit by bit, and then checks the printed text. Most frames start as 18 samples that
// ref::sampleResponse turns into wire bytes, copied here to the front of a 132-byte buffer whose
// rest stays zero. Float addition rounds at each step, so a reference has to add in the same way
// as the application to match exactly.
Frame frameOf(const Samples &samples)
{
    Frame f{};
    ref::Bytes wire = ref::sampleResponse(samples);
    std::copy(wire.begin(), wire.end(), f.begin());
    return f;
}

// Gives samples 1-8 the same count and leaves 9-18 at zero.
Samples cells(std::uint16_t count)
{
    Samples s{};
    s.fill(0);
    for (int i = 0; i < 8; i++) {
        s[static_cast<std::size_t>(i)] = count;
    }
    return s;
}

std::string packLine(float v)
{
    char buf[64];
    rt_snprintf(buf, sizeof buf, "Pack Voltage= %f\n", (double)v);
    return buf;
}

TEST(PackVoltage, AllBytesFFSumsJustUnder40Volts)
{
    Frame f;
    // The length code and check bytes become 0xFF as well; the sum must not depend on them.
    f.fill(0xFF);
    float v = getCellVoltage(f.data());
    float expected = 0.0F;
    for (int i = 0; i < 8; i++) {
        // Each product is rounded to float before it is added, and each sum is rounded again;
        // multiplying once by 8 could end in different bits. One sample is about 4.999993 V, so
        // eight stay just below 40.
        expected = expected + static_cast<float>(65535 * 0.000076295);
    }
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(expected));
    EXPECT_LT(v, 40.0F);
    EXPECT_GT(v, 39.99F);
    EXPECT_EQ(packLine(v), "Pack Voltage= " + ref::fixed(static_cast<double>(expected), 6) + "\n");
}

TEST(PackVoltage, AllZeroPrintsZero)
{
    Frame f{};
    float v = getCellVoltage(f.data());
    // Comparing bits also rules out negative zero, which would compare equal to 0.0F.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0U);
    EXPECT_EQ(packLine(v), "Pack Voltage= 0.000000\n");
}

// 8 * (float)(0x3873 * 0.000076295) is 8.8203125 exactly: an exact tie at
// six decimals, printed rounded up.
TEST(PackVoltage, Eight0x3873SamplesPrint8_820313)
{
    Frame f = frameOf(cells(0x3873));
    float v = getCellVoltage(f.data());
    EXPECT_EQ(v, 8.8203125F);
    // Rounding ties to even would print 8.820312 instead.
    EXPECT_EQ(packLine(v), "Pack Voltage= 8.820313\n");
}

struct SampleCase {
    const char *name;
    Samples samples;
};

// Makes GoogleTest show a case by name instead of dumping its bytes.
void PrintTo(const SampleCase &c, std::ostream *os) { *os << c.name; }

class PackVoltageOf : public ::testing::TestWithParam<SampleCase> {};

TEST_P(PackVoltageOf, IsTheFloatSumOfSamples1To8)
{
    Frame f = frameOf(GetParam().samples);
    float v = getCellVoltage(f.data());
    float expected = ref::packVolts(GetParam().samples);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(expected)) << v << " vs " << expected;
    EXPECT_EQ(packLine(v), "Pack Voltage= " + ref::fixed(static_cast<double>(expected), 6) + "\n");
}

// Samples not listed are zero. Counts 1 and 0x0100 are each other's byte swap, so a wrong byte
// order shows up as a 256-fold error. The uneven case sets samples 9 and 10 to full scale, which
// must add nothing.
INSTANTIATE_TEST_SUITE_P(
    Samples, PackVoltageOf,
    ::testing::Values(SampleCase{"eight_cells_at_3_7_volts", cells(ref::countForVolts(3.7))},
                      SampleCase{"eight_cells_at_4_2_volts", cells(ref::countForVolts(4.2))},
                      SampleCase{"eight_counts_of_1", cells(1)}, SampleCase{"eight_counts_of_0x0100", cells(0x0100)},
                      SampleCase{"first_count_1_only", Samples{0x0001, 0, 0, 0, 0, 0, 0, 0}},
                      SampleCase{"first_count_0x0100_only", Samples{0x0100, 0, 0, 0, 0, 0, 0, 0}},
                      SampleCase{"eighth_at_full_scale_only", Samples{0, 0, 0, 0, 0, 0, 0, 0xFFFF}},
                      SampleCase{"uneven_cells_samples_9_and_10_full",
                                 Samples{48496, 48627, 48365, 48496, 48758, 48234, 48496, 48496, 0xFFFF, 0xFFFF}},
                      SampleCase{"counting_1_to_18",
                                 Samples{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}}),
    CaseName());

// Only bytes 1-16 (samples 1-8) count: the length code, samples 9-18 and
// the check bytes do not; each of bytes 1-16 does.
TEST(PackVoltage, OnlyBytes1To16Count)
{
    Samples base{0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789, 0x789A, 0x89AB, 0x1111, 0x2222};
    Frame f = frameOf(base);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(getCellVoltage(f.data()));
    // 39 bytes are the whole response: one length code, 18 samples of two bytes and two check
    // bytes.
    for (std::size_t pos = 0; pos < 39; pos++) {
        Frame g = f;
        // Works on a fresh copy, so changes do not pile up. Flipping 0x5A moves even a low byte by
        // at least 64 - 16 - 8 - 2 = 38 counts, about 0.0029 V, far more than float rounding could
        // hide.
        g[pos] ^= 0x5A;
        std::uint32_t changed = std::bit_cast<std::uint32_t>(getCellVoltage(g.data()));
        if (pos >= 1 && pos <= 16) {
            EXPECT_NE(changed, bits) << "byte " << pos;
        } else {
            EXPECT_EQ(changed, bits) << "byte " << pos;
        }
    }
}

}  // namespace
