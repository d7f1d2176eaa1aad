// SPDX-License-Identifier: Apache-2.0
// The target image's memset and memcpy, compiled for the host under other
// names: every length up to past the largest frame buffer at every
// alignment of destination and source, with guard bytes either side.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
// Runs the target's memory and string routines on the host and compares results with expected
// bytes built one at a time. Each memory case refills the whole area with the guard value, works
// on a window at least 8 bytes in, and compares the complete area, so a byte missed and a byte
// written outside both fail.
void *kitMemset(void *dst, int value, std::size_t len);
void *kitMemcpy(void *dst, const void *src, std::size_t len);
std::size_t kitStrlen(const char *s);
}

namespace {

constexpr std::size_t kMaxLen = 140;
// The longest window ends at 8 + 7 + 140 = 155 of 172 bytes, leaving 17 guard bytes behind it.
constexpr std::size_t kArea = kMaxLen + 32;
constexpr std::uint8_t kGuard = 0xA5;

TEST(KitString, MemsetFillsExactlyTheBytesAsked)
{
    alignas(8) std::uint8_t area[kArea];
    for (std::size_t offset = 0; offset < 8; offset++) {
        for (std::size_t len = 0; len <= kMaxLen; len++) {
            // 0x1FF does not fit a byte: memset stores the low eight bits, so 0xFF is expected.
            for (int value : {0, 0x5A, 0x1FF}) {
                std::vector<std::uint8_t> want(kArea, kGuard);
                for (std::size_t i = 0; i < len; i++) {
                    want[8 + offset + i] = static_cast<std::uint8_t>(value);
                }
                std::fill(area, area + kArea, kGuard);
                ASSERT_EQ(kitMemset(area + 8 + offset, value, len), area + 8 + offset);
                ASSERT_EQ(std::vector<std::uint8_t>(area, area + kArea), want)
                    << "offset " << offset << " length " << len << " value " << value;
            }
        }
    }
}

TEST(KitString, MemcpyCopiesExactlyTheBytesAsked)
{
    alignas(8) std::uint8_t source[kArea];
    for (std::size_t i = 0; i < kArea; i++) {
        // 7 is odd, so the pattern repeats only after 256 steps: all 172 bytes differ, and a copy
        // from a wrong offset shows.
        source[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    alignas(8) std::uint8_t area[kArea];
    for (std::size_t to = 0; to < 8; to++) {
        for (std::size_t from = 0; from < 8; from++) {
            for (std::size_t len = 0; len <= kMaxLen; len++) {
                std::vector<std::uint8_t> want(kArea, kGuard);
                for (std::size_t i = 0; i < len; i++) {
                    want[8 + to + i] = source[from + i];
                }
                std::fill(area, area + kArea, kGuard);
                ASSERT_EQ(kitMemcpy(area + 8 + to, source + from, len), area + 8 + to);
                ASSERT_EQ(std::vector<std::uint8_t>(area, area + kArea), want)
                    << "to offset " << to << " from offset " << from << " length " << len;
            }
        }
    }
}

TEST(KitString, StrlenCountsToTheTerminator)
{
    EXPECT_EQ(kitStrlen(""), 0U);
    EXPECT_EQ(kitStrlen("Pack Voltage= "), 14U);
}

}  // namespace
