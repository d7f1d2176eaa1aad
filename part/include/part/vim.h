// SPDX-License-Identifier: Apache-2.0
// The interrupt controller (VIM): 96 channels, each fed by the request
// line its CHANCTRL field names (after reset, the line of its own number).
// An enabled channel's request goes to IRQ, or with its FIRQPR bit to FIQ;
// the lowest pending channel is served first. IRQINDEX, FIQINDEX,
// IRQVECREG, FIQVECREG, the vector RAM and the fixed priority are read
// from the reference manual; the other offsets, and "FIRQPR bit set =
// FIQ", are taken from the part's register description.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "part/register.h"

namespace part::vim {

constexpr int kChannels = 96;
constexpr int kGroups = kChannels / 32;  // the registers of channels 0-31, 32-63, 64-95

// Which of two pending channels is served first: the lower number.
constexpr bool servedBefore(int a, int b) { return a < b; }

// A set of channels (or of request lines), one bit each: channel c is bit
// c % 32 of word c / 32.
using Channels = std::array<std::uint32_t, kGroups>;

constexpr void raise(Channels &set, int channel)
{
    set[static_cast<std::size_t>(channel / 32)] |= 1U << (channel % 32);
}

// The channel of a set that is served first (servedBefore), or none: what
// the controller delivers of its pending requests. Both runners decide by
// this rule.
constexpr std::optional<int> firstServed(const Channels &pending)
{
    for (std::size_t g = 0; g < pending.size(); g++) {
        if (pending[g] != 0) {
            return static_cast<int>(g * 32) + std::countr_zero(pending[g]);
        }
    }
    return std::nullopt;
}
static_assert(servedBefore(3, 13) && firstServed(Channels{(1U << 13) | (1U << 3), 0, 0}) == 3,
              "the lowest set bit is the channel served first");

// Vector RAM: word 0 the phantom vector (no request pending), channel n
// at word n + 1.
constexpr std::uint32_t kVectorWords = 128;
constexpr std::uint32_t vectorWord(int channel) { return static_cast<std::uint32_t>(channel) + 1; }

inline constexpr std::array<Field, 1> kIndexFields{{{"INDEX", 0, 8, Access::ReadOnly}}};  // channel + 1, 0 for none
inline constexpr std::array<Field, 1> kChannelFields{{{"CHANNELS", 0, 32}}};
inline constexpr std::array<Field, 1> kRequestFields{{{"CHANNELS", 0, 32, Access::ReadOnly}}};
inline constexpr std::array<Field, 1> kVectorFields{{{"ADDRESS", 0, 32, Access::ReadOnly}}};
// CHANCTRLx: the request lines of channels 4x .. 4x + 3.
inline constexpr std::array<Field, 4> kChanctrlFields{
    {{"CHANMAP0", 24, 7}, {"CHANMAP1", 16, 7}, {"CHANMAP2", 8, 7}, {"CHANMAP3", 0, 7}}};

inline constexpr std::array<Register, 40> kRegisters{{
    {"IRQINDEX", 0x00, kIndexFields},
    {"FIQINDEX", 0x04, kIndexFields},
    {"FIRQPR0", 0x10, kChannelFields},
    {"FIRQPR1", 0x14, kChannelFields},
    {"FIRQPR2", 0x18, kChannelFields},
    {"INTREQ0", 0x20, kRequestFields},
    {"INTREQ1", 0x24, kRequestFields},
    {"INTREQ2", 0x28, kRequestFields},
    {"REQENASET0", 0x30, kChannelFields, 0, Kind::SetsBitsOf, 0x30},
    {"REQENASET1", 0x34, kChannelFields, 0, Kind::SetsBitsOf, 0x34},
    {"REQENASET2", 0x38, kChannelFields, 0, Kind::SetsBitsOf, 0x38},
    {"REQENACLR0", 0x40, kChannelFields, 0, Kind::ClearsBitsOf, 0x30},
    {"REQENACLR1", 0x44, kChannelFields, 0, Kind::ClearsBitsOf, 0x34},
    {"REQENACLR2", 0x48, kChannelFields, 0, Kind::ClearsBitsOf, 0x38},
    {"IRQVECREG", 0x70, kVectorFields},
    {"FIQVECREG", 0x74, kVectorFields},
    {"CHANCTRL0", 0x80, kChanctrlFields, 0x00010203U},
    {"CHANCTRL1", 0x84, kChanctrlFields, 0x04050607U},
    {"CHANCTRL2", 0x88, kChanctrlFields, 0x08090A0BU},
    {"CHANCTRL3", 0x8C, kChanctrlFields, 0x0C0D0E0FU},
    {"CHANCTRL4", 0x90, kChanctrlFields, 0x10111213U},
    {"CHANCTRL5", 0x94, kChanctrlFields, 0x14151617U},
    {"CHANCTRL6", 0x98, kChanctrlFields, 0x18191A1BU},
    {"CHANCTRL7", 0x9C, kChanctrlFields, 0x1C1D1E1FU},
    {"CHANCTRL8", 0xA0, kChanctrlFields, 0x20212223U},
    {"CHANCTRL9", 0xA4, kChanctrlFields, 0x24252627U},
    {"CHANCTRL10", 0xA8, kChanctrlFields, 0x28292A2BU},
    {"CHANCTRL11", 0xAC, kChanctrlFields, 0x2C2D2E2FU},
    {"CHANCTRL12", 0xB0, kChanctrlFields, 0x30313233U},
    {"CHANCTRL13", 0xB4, kChanctrlFields, 0x34353637U},
    {"CHANCTRL14", 0xB8, kChanctrlFields, 0x38393A3BU},
    {"CHANCTRL15", 0xBC, kChanctrlFields, 0x3C3D3E3FU},
    {"CHANCTRL16", 0xC0, kChanctrlFields, 0x40414243U},
    {"CHANCTRL17", 0xC4, kChanctrlFields, 0x44454647U},
    {"CHANCTRL18", 0xC8, kChanctrlFields, 0x48494A4BU},
    {"CHANCTRL19", 0xCC, kChanctrlFields, 0x4C4D4E4FU},
    {"CHANCTRL20", 0xD0, kChanctrlFields, 0x50515253U},
    {"CHANCTRL21", 0xD4, kChanctrlFields, 0x54555657U},
    {"CHANCTRL22", 0xD8, kChanctrlFields, 0x58595A5BU},
    {"CHANCTRL23", 0xDC, kChanctrlFields, 0x5C5D5E5FU},
}};
static_assert(wellFormed(kRegisters));

constexpr std::uint32_t kIrqIndex = named(kRegisters, "IRQINDEX").offset;
constexpr std::uint32_t kFiqIndex = named(kRegisters, "FIQINDEX").offset;
constexpr std::uint32_t kFirqpr = named(kRegisters, "FIRQPR0").offset;
constexpr std::uint32_t kIntReq = named(kRegisters, "INTREQ0").offset;
constexpr std::uint32_t kReqEnaSet = named(kRegisters, "REQENASET0").offset;
constexpr std::uint32_t kReqEnaClr = named(kRegisters, "REQENACLR0").offset;
constexpr std::uint32_t kIrqVecReg = named(kRegisters, "IRQVECREG").offset;
constexpr std::uint32_t kFiqVecReg = named(kRegisters, "FIQVECREG").offset;
constexpr std::uint32_t kChanctrl = named(kRegisters, "CHANCTRL0").offset;
constexpr std::uint32_t kChanctrlWords = 24;

// The request line channel c takes, from its CHANCTRL word.
constexpr std::uint32_t lineOf(std::uint32_t chanctrl, int channel)
{
    return kChanctrlFields[static_cast<std::size_t>(channel % 4)].of(chanctrl);
}

}  // namespace part::vim
