// SPDX-License-Identifier: Apache-2.0
// Where the part's memories and modules sit in its address space, and the
// interrupt request lines each module drives. A line's number is the
// interrupt controller's request input it reaches, and after reset the
// channel of the same number serves it; the controller serves the lowest
// pending channel first (vim.h), so these numbers are the lines'
// priorities too.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace part {

enum class Block { Flash, Ram, Gpio, Serial, VectorRam, Timer, InterruptController, System };

// An interrupt output of a block and the request line it drives.
struct Line {
    std::string_view name;
    int request = -1;  // -1: no output here
};
// Output n of a block is lines[n].
using Lines = std::array<Line, 4>;
constexpr Lines kNoLines{};

struct MapEntry {
    Block block;
    std::string_view name;
    std::uint32_t base;
    std::uint32_t size;
    Lines lines;
};

// Program flash (the part the image is linked for has 256 KiB; its base is
// taken from the part's register description), RAM, and the peripheral
// register blocks. Request lines: timer compare 1 on line 3 and the serial
// module's level-0 interrupt on line 13 are read from the reference manual;
// the other compares on lines 2, 4 and 5 and the serial level-1 interrupt
// on line 27 are taken from the part's register description.
inline constexpr std::array<MapEntry, 8> kMemoryMap{{
    {Block::Flash, "flash", 0x00000000, 256 * 1024, kNoLines},
    {Block::Ram, "RAM", 0x08000000, 32 * 1024, kNoLines},
    {Block::Gpio, "GPIO module", 0xFFF7BC00, 0x54, kNoLines},  // control block and port A
    {Block::Serial, "serial module", 0xFFF7E400, 0x60, {{{"level 0", 13}, {"level 1", 27}, {}, {}}}},
    {Block::VectorRam, "interrupt vector RAM", 0xFFF82000, 0x200, kNoLines},
    {Block::Timer,
     "timer",
     0xFFFFFC00,
     0x90,
     {{{"compare 0", 2}, {"compare 1", 3}, {"compare 2", 4}, {"compare 3", 5}}}},
    {Block::InterruptController, "interrupt controller", 0xFFFFFE00, 0xE0, kNoLines},
    {Block::System, "system module", 0xFFFFFF00, 0x100, kNoLines},
}};

constexpr const MapEntry &mapEntry(Block block)
{
    for (const MapEntry &e : kMemoryMap) {
        if (e.block == block) {
            return e;
        }
    }
    return kMemoryMap[0];  // every block is in the table
}

// The request line of a block's output n.
constexpr int requestLine(Block block, std::size_t output) { return mapEntry(block).lines[output].request; }

constexpr std::uint32_t kFlashBase = mapEntry(Block::Flash).base;
constexpr std::uint32_t kFlashSize = mapEntry(Block::Flash).size;
constexpr std::uint32_t kRamBase = mapEntry(Block::Ram).base;
constexpr std::uint32_t kRamSize = mapEntry(Block::Ram).size;

constexpr bool inBlock(Block block, std::uint64_t address, std::uint64_t size)
{
    const MapEntry &e = mapEntry(block);
    return address >= e.base && address + size <= std::uint64_t{e.base} + e.size;
}

constexpr bool inFlash(std::uint64_t address, std::uint64_t size) { return inBlock(Block::Flash, address, size); }

constexpr bool inRam(std::uint64_t address, std::uint64_t size) { return inBlock(Block::Ram, address, size); }

}  // namespace part
