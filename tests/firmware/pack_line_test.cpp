// SPDX-License-Identifier: Apache-2.0
// The line the firmware prints for every single-sample count: each count
// 0-65535 as sample 1 with the other samples 0, converted by the
// application's own getCellVoltage and printed through the runtime's
// formatter as main prints it, against an exact rendering done here with
// 128-bit integers (and the C library's exact digits as a second opinion).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "rt_format.h"
#include "sys_main.h"
#include "test_reference.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

// "Pack Voltage= " and v to six decimals, rounded half up: v = M * 2^E
// exactly (M below 2^24), so v * 10^6 = M * 10^6 * 2^E, rounded by adding
// half of the last unit before cutting the binary fraction off.
std::string exactLine(float v)
{
    int e = 0;
    float f = std::frexp(v, &e);
    auto m = static_cast<Wide>(std::ldexp(static_cast<double>(f), 24));
    e -= 24;
    Wide scaled = m * 1000000U;
    if (e >= 0) {
        scaled <<= e;
    } else if (-e < 120) {
        scaled = (scaled + (static_cast<Wide>(1) << (-e - 1))) >> -e;
    } else {
        scaled = 0;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "Pack Voltage= %llu.%06llu\n", static_cast<unsigned long long>(scaled / 1000000U),
                  static_cast<unsigned long long>(scaled % 1000000U));
    return buf;
}

TEST(PackLine, EverySingleSampleCountPrintsItsExactValue)
{
    for (std::uint32_t count = 0; count <= 0xFFFF; count++) {
        std::array<BYTE, 132> frame{};
        frame[0] = 35;
        frame[1] = static_cast<BYTE>(count >> 8);
        frame[2] = static_cast<BYTE>(count & 0xFFU);
        float v = getCellVoltage(frame.data());
        char line[64];
        rt_snprintf(line, sizeof line, "Pack Voltage= %f\n", static_cast<double>(v));
        std::string want = exactLine(v);
        ASSERT_EQ(line, want) << "count " << count;
        ASSERT_EQ(want, "Pack Voltage= " + ref::fixed(static_cast<double>(v), 6) + "\n") << "count " << count;
    }
}

}  // namespace
