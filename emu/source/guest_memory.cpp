// SPDX-License-Identifier: Apache-2.0
#include "emu/guest_memory.h"

#include <algorithm>

#include "emu/memory_map.h"

namespace emu {

// The buffers get their size once and load() refills them in place, so an engine that has them
// mapped can keep its pointers when an image is loaded again.
GuestMemory::GuestMemory(const ElfImage &image) : flash_(kFlashSize), ram_(kRamSize) { load(image); }

void GuestMemory::load(const ElfImage &image)
{
    // Erased flash reads as 0xFF, so bytes that no segment covers look unprogrammed.
    std::fill(flash_.begin(), flash_.end(), std::uint8_t{0xFF});
    std::fill(ram_.begin(), ram_.end(), std::uint8_t{0});
    for (const Segment &seg : image.segments()) {
        // What is not in flash is taken to be in RAM without a further test; ElfImage::load has
        // refused segments that lie in neither.
        std::uint8_t *to = inFlash(seg.address, seg.bytes.size()) ? flash_.data() + (seg.address - kFlashBase)
                                                                  : ram_.data() + (seg.address - kRamBase);
        std::copy(seg.bytes.begin(), seg.bytes.end(), to);
    }
}

// Gives a pointer only if the whole range lies in one region, so callers may read length bytes
// from it.
const std::uint8_t *GuestMemory::find(std::uint32_t address, std::uint32_t length) const
{
    if (inRam(address, length)) {
        return &ram_[address - kRamBase];
    }
    if (inFlash(address, length)) {
        return &flash_[address - kFlashBase];
    }
    return nullptr;
}

// Puts the word together from big-endian bytes, whatever the host's order: 12 34 56 78 gives
// 0x12345678. Unlike halfword(), it takes any alignment.
std::optional<std::uint32_t> GuestMemory::word(std::uint32_t address) const
{
    const std::uint8_t *p = find(address, 4);
    if (p == nullptr) {
        return std::nullopt;
    }
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::optional<std::uint16_t> GuestMemory::halfword(std::uint32_t address) const
{
    const std::uint8_t *p = find(address, 2);
    if (p == nullptr || (address & 1U) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Reads from flash only, at an even address, since a 32-bit Thumb instruction may start between
// two words. Four bytes must fit, so the last halfword of flash gives nothing.
std::optional<std::uint32_t> GuestMemory::code(std::uint32_t address) const
{
    if (!inFlash(address, 4) || (address & 1U) != 0) {
        return std::nullopt;
    }
    return word(address);
}

std::optional<std::string> GuestMemory::bytes(std::uint32_t address, std::uint32_t length) const
{
    const std::uint8_t *p = find(address, length);
    if (p == nullptr) {
        return std::nullopt;
    }
    return std::string(p, p + length);
}

// Writes an aligned word of RAM, the highest byte first to match word(); otherwise it returns
// false and changes nothing.
bool GuestMemory::putWord(std::uint32_t address, std::uint32_t value)
{
    if (!inRam(address, 4) || (address & 3U) != 0) {
        return false;
    }
    std::uint8_t *p = &ram_[address - kRamBase];
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace emu
