// SPDX-License-Identifier: Apache-2.0
// Register blocks of the emulated peripherals and the byte-order adapter in
// front of them.
//
// Register models see 32-bit registers at word offsets. An access of 1 or 2
// bytes reaches a register as a byte-lane mask: the part is big-endian, so
// the byte at offset 0 of a register is its most significant one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace emu {

// A block of registers; where it sits, how large it is and what its
// request outputs drive is the memory map's business (memory_map.h).
class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;
    // Offsets are word-aligned. nullopt / false: nothing models the register.
    virtual std::optional<std::uint32_t> read(std::uint32_t offset) = 0;
    // mask selects the bytes written; value is already in place under it.
    virtual bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) = 0;
    // Whether reading the register has no effect and its value changes only
    // with the board's events or with writes (not with the passing of
    // time): a loop that polls it sees the same value until the next event.
    virtual bool pureRead(std::uint32_t /*offset*/) const { return false; }
};

// The interrupt controller's request lines, as the blocks drive them.
class RequestSink {
public:
    virtual ~RequestSink() = default;
    virtual void setRequest(int line, bool level) = 0;
};

// A block's interrupt request outputs, wired to request lines by the
// memory map. A block sets an output whenever its level may have changed;
// the controller keeps what it is told.
class RequestOutputs {
public:
    void connect(RequestSink &sink, const std::array<int, 4> &lines)
    {
        sink_ = &sink;
        lines_ = lines;
    }
    void set(std::size_t output, bool level) const
    {
        if (sink_ != nullptr && lines_[output] >= 0) {
            sink_->setRequest(lines_[output], level);
        }
    }

private:
    RequestSink *sink_ = nullptr;
    std::array<int, 4> lines_{-1, -1, -1, -1};
};

// Where the model reports what it cannot model (a configuration outside what
// the board supports); the run stops with the message.
class FaultSink {
public:
    virtual ~FaultSink() = default;
    virtual void fault(const std::string &message) = 0;
};

// Stored value after a write of value under mask.
constexpr std::uint32_t merge(std::uint32_t old, std::uint32_t value, std::uint32_t mask)
{
    return (old & ~mask) | (value & mask);
}

// The byte order adapter. Unicorn hands the memory-mapped I/O callbacks of a
// big-endian guest its values byte-swapped (a store of 0x11223344 arrives as
// 0x44332211); these turn them into register values and back.
struct Lanes {
    std::uint32_t wordOffset;
    unsigned shift;      // of the accessed bytes within the register
    std::uint32_t mask;  // the accessed bytes
};

constexpr Lanes lanesOf(std::uint32_t offset, unsigned size)
{
    unsigned shift = (4U - (offset & 3U) - size) * 8U;
    std::uint32_t bytes = size >= 4 ? 0xFFFFFFFFU : ((1U << (size * 8U)) - 1U);
    return Lanes{offset & ~3U, shift, bytes << shift};
}

constexpr std::uint64_t swapForBus(std::uint64_t value, unsigned size)
{
    switch (size) {
    case 2:
        return ((value & 0xFFU) << 8) | ((value >> 8) & 0xFFU);
    case 4:
        return ((value & 0xFFU) << 24) | ((value & 0xFF00U) << 8) | ((value >> 8) & 0xFF00U) | ((value >> 24) & 0xFFU);
    default:
        return value & 0xFFU;
    }
}

// A guest store of size bytes at offset, as Unicorn reports it: the register
// value under its lanes.
constexpr std::uint32_t storedValue(std::uint64_t busValue, std::uint32_t offset, unsigned size)
{
    return static_cast<std::uint32_t>(swapForBus(busValue, size) << lanesOf(offset, size).shift);
}

// What Unicorn must return for a guest load of size bytes at offset from a
// register holding registerValue.
constexpr std::uint64_t loadedValue(std::uint32_t registerValue, std::uint32_t offset, unsigned size)
{
    Lanes l = lanesOf(offset, size);
    return swapForBus((registerValue & l.mask) >> l.shift, size);
}

static_assert(storedValue(0x44332211U, 0, 4) == 0x11223344U);
static_assert(storedValue(0x4433U, 2, 2) == 0x00003344U);
static_assert(storedValue(0x44U, 0, 1) == 0x44000000U);
static_assert(loadedValue(0x11223344U, 0, 4) == 0x44332211U);
static_assert(loadedValue(0x11223344U, 3, 1) == 0x44U);
static_assert(loadedValue(0x11223344U, 0, 2) == 0x2211U);

}  // namespace emu
