// Where things sit in the part's address space, as the emulated board maps
// them: one table of blocks, their base, size and the interrupt request
// lines their outputs drive.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace emu {

enum class Block { Flash, Ram, Gpio, Serial, VectorRam, Timer, InterruptController, System };

// Output n of a block drives request line lines[n] of the interrupt
// controller (-1: not connected).
using RequestWiring = std::array<int, 4>;
constexpr RequestWiring kNoRequests{-1, -1, -1, -1};

struct MapEntry {
    Block block;
    std::string_view name;
    std::uint32_t base;
    std::uint32_t size;
    RequestWiring requests;
};

// Program flash (the part the image is linked for has 256 KiB; its base is
// taken from the part's register description), RAM, and the peripheral
// register blocks. Request lines: timer compare 1 on line 3 and the serial
// module's level-0 interrupt on line 13 are read from the reference manual;
// the other compares on lines 2, 4 and 5 and the serial level-1 interrupt
// on line 27 are taken from the part's register description.
inline constexpr std::array<MapEntry, 8> kMemoryMap{{
    {Block::Flash, "flash", 0x00000000, 256 * 1024, kNoRequests},
    {Block::Ram, "RAM", 0x08000000, 32 * 1024, kNoRequests},
    {Block::Gpio, "GPIO module", 0xFFF7BC00, 0x54, kNoRequests},           // control block and port A
    {Block::Serial, "serial module", 0xFFF7E400, 0x60, {13, 27, -1, -1}},  // level 0, level 1
    {Block::VectorRam, "interrupt vector RAM", 0xFFF82000, 0x200, kNoRequests},
    {Block::Timer, "timer", 0xFFFFFC00, 0x90, {2, 3, 4, 5}},  // compares 0-3
    {Block::InterruptController, "interrupt controller", 0xFFFFFE00, 0xE0, kNoRequests},
    {Block::System, "system module", 0xFFFFFF00, 0x100, kNoRequests},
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

constexpr std::uint32_t kFlashBase = mapEntry(Block::Flash).base;
constexpr std::uint32_t kFlashSize = mapEntry(Block::Flash).size;
constexpr std::uint32_t kRamBase = mapEntry(Block::Ram).base;
constexpr std::uint32_t kRamSize = mapEntry(Block::Ram).size;
constexpr std::uint32_t kGioPortABase = mapEntry(Block::Gpio).base + 0x34;  // port A within the GPIO block

// Unicorn maps memory-mapped I/O in pages of this size.
constexpr std::uint32_t kPageSize = 0x1000;

constexpr bool inBlock(Block block, std::uint64_t address, std::uint64_t size)
{
    const MapEntry &e = mapEntry(block);
    return address >= e.base && address + size <= std::uint64_t{e.base} + e.size;
}

constexpr bool inFlash(std::uint64_t address, std::uint64_t size) { return inBlock(Block::Flash, address, size); }

constexpr bool inRam(std::uint64_t address, std::uint64_t size) { return inBlock(Block::Ram, address, size); }

}  // namespace emu
