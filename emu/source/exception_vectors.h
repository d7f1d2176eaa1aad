// SPDX-License-Identifier: Apache-2.0
// The core's exception vectors and modes, as the machine's run loop, its
// exception entry and its fault texts use them (private to emu/source).
#pragma once

#include <cstdint>

#include "emu/engine.h"

namespace emu::vectors {

constexpr std::uint32_t kSvc = 0x08;
constexpr std::uint32_t kIrq = 0x18;
constexpr std::uint32_t kFiq = 0x1C;
constexpr std::uint32_t kTableEnd = 0x20;

constexpr std::uint32_t kModeFiq = 0x11;
constexpr std::uint32_t kModeIrq = 0x12;
constexpr std::uint32_t kModeSvc = 0x13;

// IT[1:0], J and IT[7:2] of CPSR.
constexpr std::uint32_t kCpsrItAndJ = 0x0700FC00U;

}  // namespace emu::vectors
