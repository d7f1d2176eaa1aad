// SPDX-License-Identifier: Apache-2.0
// What the tests of the emulated board's register models share: a write of
// every byte lane, a fault sink that keeps the messages, and the clocks as
// the kit sets them up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/peripherals.h"

namespace emu::register_models {

inline constexpr std::uint32_t kAll = 0xFFFFFFFFU;

struct Faults : FaultSink {
    std::vector<std::string> messages;
    void fault(const std::string &message) override { messages.push_back(message); }
};

// The kit's clock set-up: PLL 80 MHz from 16 MHz, timer clock VCLK / 2.
inline void configureClocks(SystemModule &sys)
{
    sys.write(0x34, 2, kAll);
    sys.write(0x70, 0x01057700, kAll);
    sys.write(0x74, 0x200, kAll);
    sys.write(0x38, 2, kAll);
    sys.write(0x48, 1, kAll);
    sys.write(0x50, 0x109, kAll);
    sys.write(0xD0, 0x100, kAll);
}

}  // namespace emu::register_models
