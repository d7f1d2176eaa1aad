// SPDX-License-Identifier: Apache-2.0
// The emulated board's system module: its clocks against the board's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "emu/peripherals.h"
#include "register_models.h"

namespace emu {
namespace {

using register_models::configureClocks;
using register_models::kAll;

TEST(SystemModule, TheKitsClocksAreTheBoards)
{
    SystemModule sys;
    EXPECT_TRUE(sys.clockMismatch(true).has_value());  // after reset: the 16 MHz oscillator
    EXPECT_EQ(sys.read(0x54).value() & 2U, 0U);        // PLL not valid while disabled
    configureClocks(sys);
    EXPECT_EQ(sys.read(0x54).value() & 2U, 2U);
    EXPECT_EQ(sys.clockMismatch(true), std::nullopt);
    sys.write(0x50, 0x209, kAll);  // timer clock VCLK / 4
    auto m = sys.clockMismatch(true);
    ASSERT_TRUE(m.has_value());
    EXPECT_NE(m->find("timer clock is 20 MHz"), std::string::npos) << *m;
    EXPECT_EQ(sys.clockMismatch(false), std::nullopt);
    sys.write(0x70, 0x01057000, kAll);  // PLLMUL 0x7000: 16 MHz / 6 * 113 / 4
    ASSERT_TRUE(sys.clockMismatch(false).has_value());
    EXPECT_NE(sys.clockMismatch(false)->find("the core clock is 75.3333 MHz"), std::string::npos)
        << *sys.clockMismatch(false);
    EXPECT_FALSE(sys.read(0x00).has_value());
}

}  // namespace
}  // namespace emu
