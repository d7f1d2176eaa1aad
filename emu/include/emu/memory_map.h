// Where things sit in the part's address space, as the emulated board maps
// them.
#pragma once

#include <cstdint>

namespace emu {

// Program flash (the larger member of the part) and RAM. The flash base is
// taken from the part's register description.
constexpr std::uint32_t kFlashBase = 0x00000000;
constexpr std::uint32_t kFlashSize = 384 * 1024;
constexpr std::uint32_t kRamBase = 0x08000000;
constexpr std::uint32_t kRamSize = 32 * 1024;

// Peripheral register blocks.
constexpr std::uint32_t kGioBase = 0xFFF7BC00;       // GPIO module control block
constexpr std::uint32_t kGioPortABase = 0xFFF7BC34;  // GPIO port A
constexpr std::uint32_t kSciBase = 0xFFF7E400;       // serial (SCI/LIN) module
constexpr std::uint32_t kVimRamBase = 0xFFF82000;    // interrupt vector table RAM
constexpr std::uint32_t kRtiBase = 0xFFFFFC00;       // timer (RTI)
constexpr std::uint32_t kVimBase = 0xFFFFFE00;       // interrupt controller (VIM)
constexpr std::uint32_t kSys1Base = 0xFFFFFF00;      // primary system module

// Unicorn maps memory-mapped I/O in pages of this size.
constexpr std::uint32_t kPageSize = 0x1000;

constexpr bool inFlash(std::uint64_t address, std::uint64_t size)
{
    // Flash starts at 0 on this part; the lower bound stays so that every
    // region is tested the same way.
    // cppcheck-suppress unsignedPositive
    return address >= kFlashBase && address + size <= std::uint64_t{kFlashBase} + kFlashSize;
}

constexpr bool inRam(std::uint64_t address, std::uint64_t size)
{
    return address >= kRamBase && address + size <= std::uint64_t{kRamBase} + kRamSize;
}

}  // namespace emu
