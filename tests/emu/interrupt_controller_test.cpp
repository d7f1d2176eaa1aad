// SPDX-License-Identifier: Apache-2.0
// The emulated board's interrupt controller (VIM) and its vector table.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "emu/peripherals.h"
#include "register_models.h"

namespace emu {
namespace {

using register_models::kAll;

class VimTest : public ::testing::Test {
protected:
    VimTest() : vim(ram)
    {
        // Each word holds 0x1000 plus its own index, so a vector read back tells which table entry
        // the controller picked: word 0 is the phantom vector, word n + 1 belongs to channel n.
        for (std::uint32_t w = 0; w < 20; w++) {
            ram.write(w * 4, 0x1000 + w, kAll);
        }
    }
    void request(std::initializer_list<int> lines)
    {
        InterruptController::Requests r{};
        for (int l : lines) {
            r[static_cast<std::size_t>(l / 32)] |= 1U << (l % 32);
        }
        vim.setRequests(r);
    }
    // Declared before vim, which is constructed on it and so must be destroyed first.
    VectorRam ram;
    InterruptController vim;
};

TEST_F(VimTest, LowestPendingEnabledChannelWins)
{
    EXPECT_EQ(vim.read(0x70).value(), 0x1000U);  // phantom vector
    request({3, 13});
    EXPECT_EQ(vim.pendingChannel(false), std::nullopt);  // nothing enabled
    vim.write(0x30, (1U << 3) | (1U << 13), kAll);
    EXPECT_EQ(vim.pendingChannel(false), 3);
    EXPECT_EQ(vim.read(0x70).value(), 0x1004U);  // word 4: channel 3
    EXPECT_EQ(vim.read(0x00).value(), 4U);       // IRQINDEX
    EXPECT_EQ(vim.read(0x20).value(), (1U << 3) | (1U << 13));
    // Disables channel 3 while its request line stays up, so channel 13 is next, with its vector
    // in word 14 (0x100E).
    vim.write(0x40, 1U << 3, kAll);
    EXPECT_EQ(vim.read(0x70).value(), 0x100EU);  // channel 13
    vim.write(0x10, 1U << 13, kAll);             // channel 13 to FIQ
    EXPECT_EQ(vim.pendingChannel(false), std::nullopt);
    EXPECT_EQ(vim.pendingChannel(true), 13);
    EXPECT_EQ(vim.read(0x74).value(), 0x100EU);
    EXPECT_EQ(vim.read(0x04).value(), 14U);
    // With no request left, the FIQ vector falls back to the phantom entry too.
    request({});
    EXPECT_EQ(vim.read(0x74).value(), 0x1000U);
    EXPECT_FALSE(vim.write(0x20, 0, kAll));
}

TEST_F(VimTest, ChannelsFollowTheirMapping)
{
    vim.write(0x30, 1U << 5, kAll);
    request({3});
    EXPECT_EQ(vim.pendingChannel(false), std::nullopt);
    // CHANCTRL1 holds channels 4-7: channel 5 takes request line 3.
    vim.write(0x84, 0x04030607, kAll);
    // The top byte is channel 4's, so the 0x03 after it is channel 5's. The request raised before
    // the remapping counts without being set again.
    EXPECT_EQ(vim.pendingChannel(false), 5);
    EXPECT_EQ(vim.read(0x84).value(), 0x04030607U);
}

}  // namespace
}  // namespace emu
