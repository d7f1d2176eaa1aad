// SPDX-License-Identifier: Apache-2.0
// The part's pins that the board uses, by the module that owns them and
// their bit in its pin registers. The serial module's two pins are its own
// while its PIO0 bits are set and general-purpose pins otherwise
// (sci::txDrivenLow); the GPIO port A pins are general-purpose only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "part/gio.h"
#include "part/memory_map.h"
#include "part/sci.h"

namespace part {

struct Pin {
    std::string_view name;
    Block block;
    std::uint32_t mask;  // its bit in the block's pin registers
    std::string_view function;
};

inline constexpr std::array<Pin, 2 + gio::kPinsPerPort> kPins{{
    {"LINRX", Block::Serial, sci::kPinRx, "serial receive, or general-purpose I/O"},
    {"LINTX", Block::Serial, sci::kPinTx, "serial transmit, or general-purpose I/O"},
    {"GIOA0", Block::Gpio, 1U << 0, "general-purpose I/O"},
    {"GIOA1", Block::Gpio, 1U << 1, "general-purpose I/O"},
    {"GIOA2", Block::Gpio, 1U << 2, "general-purpose I/O"},
    {"GIOA3", Block::Gpio, 1U << 3, "general-purpose I/O"},
    {"GIOA4", Block::Gpio, 1U << 4, "general-purpose I/O"},
    {"GIOA5", Block::Gpio, 1U << 5, "general-purpose I/O"},
    {"GIOA6", Block::Gpio, 1U << 6, "general-purpose I/O"},
    {"GIOA7", Block::Gpio, 1U << 7, "general-purpose I/O"},
}};

}  // namespace part
