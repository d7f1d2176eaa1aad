// SPDX-License-Identifier: Apache-2.0
// Where things sit in the part's address space, as the emulated board maps
// them: the part's memory map (part/memory_map.h), with the request lines
// each block's outputs drive, and the page size the engine maps I/O in.
#pragma once

#include <array>
#include <cstdint>

#include "part/gio.h"
#include "part/memory_map.h"

namespace emu {

using part::Block;
using part::inBlock;
using part::inFlash;
using part::inRam;
using part::kFlashBase;
using part::kFlashSize;
using part::kMemoryMap;
using part::kRamBase;
using part::kRamSize;
using part::MapEntry;
using part::mapEntry;

// Output n of a block drives request line requestWiring(block)[n] of the
// interrupt controller (-1: not connected).
using RequestWiring = std::array<int, 4>;
constexpr RequestWiring requestWiring(Block block)
{
    const part::Lines &lines = mapEntry(block).lines;
    return {lines[0].request, lines[1].request, lines[2].request, lines[3].request};
}

constexpr std::uint32_t kGioPortABase = mapEntry(Block::Gpio).base + part::gio::kPortA;

// Unicorn maps memory-mapped I/O in pages of this size.
constexpr std::uint32_t kPageSize = 0x1000;

}  // namespace emu
