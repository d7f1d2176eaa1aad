// SPDX-License-Identifier: Apache-2.0
// The samples a channel select picks from a conversion, worked out once
// for the select, against the bits read one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "device/channels.h"

namespace {

// Every channel a count of its own: cell k (from 0) 1000 + k, input j 2000 + j.
device::Channels numbered()
{
    device::Channels c;
    for (std::size_t k = 0; k < device::kCellChannels; k++) {
        c.cells[k] = static_cast<std::uint16_t>(1000 + k);
    }
    for (std::size_t j = 0; j < device::kInputChannels; j++) {
        c.inputs[j] = static_cast<std::uint16_t>(2000 + j);
    }
    return c;
}

// Bit 16 + k selects cell k, bit 15 - j input j; cells first, each kind in
// channel order.
std::vector<std::uint16_t> bitByBit(std::uint32_t select, const device::Channels &measured)
{
    std::vector<std::uint16_t> out;
    for (std::size_t k = 0; k < device::kCellChannels; k++) {
        if ((select >> (16 + k) & 1U) != 0) {
            out.push_back(measured.cells[k]);
        }
    }
    for (std::size_t j = 0; j < device::kInputChannels; j++) {
        if ((select >> (15 - j) & 1U) != 0) {
            out.push_back(measured.inputs[j]);
        }
    }
    return out;
}

std::vector<std::uint32_t> selects()
{
    std::vector<std::uint32_t> s = {0x00000000, device::kConfiguredSelect,
                                    0xFFFFFFFF, 0xAAAAAAAA,
                                    0x55555555, 0xFFFF0000,
                                    0x0000FFFF, 0x80000001,
                                    0x00018000, 0x0F0F0F0F,
                                    0xF0F0F0F0};
    for (unsigned bit = 0; bit < 32; bit++) {
        s.push_back(std::uint32_t{1} << bit);
        s.push_back(~(std::uint32_t{1} << bit));
    }
    std::mt19937 random(455);
    for (int n = 0; n < 500; n++) {
        s.push_back(static_cast<std::uint32_t>(random()));
    }
    return s;
}

TEST(ChannelSelection, PicksWhatTheBitsSelectInTheAnswersOrder)
{
    const device::Channels measured = numbered();
    for (std::uint32_t select : selects()) {
        const std::vector<std::uint16_t> expected = bitByBit(select, measured);
        const device::ChannelSelection selection(select);
        EXPECT_EQ(selection.select(), select);
        const device::AnswerSamples got = selection.pick(measured);
        ASSERT_EQ(got.count, expected.size()) << std::hex << select;
        EXPECT_EQ(std::vector<std::uint16_t>(got.span().begin(), got.span().end()), expected) << std::hex << select;
        // The slots beyond the samples stay 0.
        for (std::size_t i = got.count; i < got.values.size(); i++) {
            EXPECT_EQ(got.values[i], 0) << std::hex << select << ", slot " << i;
        }
        const device::AnswerSamples direct = device::selectedSamples(select, measured);
        EXPECT_EQ(direct.count, got.count) << std::hex << select;
        EXPECT_EQ(direct.values, got.values) << std::hex << select;
    }
}

// One selection serves conversion after conversion: what it picks follows
// the measurements, not the first conversion it saw.
TEST(ChannelSelection, PicksFromEachConversionAnew)
{
    const device::ChannelSelection selection(device::kConfiguredSelect);
    device::Channels measured = numbered();
    for (std::uint16_t pass = 0; pass < 4; pass++) {
        for (auto &c : measured.cells) {
            c = static_cast<std::uint16_t>(c + pass);
        }
        for (auto &c : measured.inputs) {
            c = static_cast<std::uint16_t>(c + 3 * pass);
        }
        const device::AnswerSamples got = selection.pick(measured);
        ASSERT_EQ(got.count, device::kSampleCount);
        EXPECT_EQ(std::vector<std::uint16_t>(got.span().begin(), got.span().end()),
                  bitByBit(device::kConfiguredSelect, measured))
            << "pass " << pass;
    }
}

}  // namespace
