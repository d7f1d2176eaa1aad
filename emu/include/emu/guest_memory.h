// SPDX-License-Identifier: Apache-2.0
// The part's flash and RAM as host buffers, which the engine maps directly
// and the machine's modules read as the core would: big-endian words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/elf_image.h"

namespace emu {

class GuestMemory {
public:
    // Flash erased (0xFF), RAM zero, as at power-on; then the image's
    // segments at their load addresses, as a flash programmer puts them.
    explicit GuestMemory(const ElfImage &image);
    // As at power-on again, with image loaded; the buffers stay where they
    // are.
    void load(const ElfImage &image);

    std::uint8_t *flash() { return flash_.data(); }
    std::uint8_t *ram() { return ram_.data(); }

    // A big-endian word of flash or RAM; nullopt elsewhere.
    std::optional<std::uint32_t> word(std::uint32_t address) const;
    // A halfword at an even address.
    std::optional<std::uint16_t> halfword(std::uint32_t address) const;
    // Code as the core fetches it: the word (ARM) or the two halfwords
    // (Thumb) at an even address of flash.
    std::optional<std::uint32_t> code(std::uint32_t address) const;
    std::optional<std::string> bytes(std::uint32_t address, std::uint32_t length) const;
    // Stores a word into RAM; false outside it or unaligned.
    bool putWord(std::uint32_t address, std::uint32_t value);

private:
    const std::uint8_t *find(std::uint32_t address, std::uint32_t length) const;

    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> ram_;
};

}  // namespace emu
