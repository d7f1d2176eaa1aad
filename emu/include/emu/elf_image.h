// SPDX-License-Identifier: Apache-2.0
// The target image as read from its ELF file: the bytes to put into flash
// and RAM, and the symbol table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

// A problem with the image file; the message is one line naming the file.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Segment {
    std::uint32_t address;  // where the bytes are loaded (the physical address)
    std::vector<std::uint8_t> bytes;
};

struct Symbol {
    std::string name;
    std::uint32_t address;  // Thumb bit cleared
    std::uint32_t size;
    bool function;
    bool thumb;  // a function in Thumb state
    bool typed;  // a function or an object, not just a label
};

class ElfImage {
public:
    // Reads a big-endian 32-bit ARM executable with BE32 code. Throws
    // ImageError when the file is missing, is not such an image, or has a
    // loadable segment outside flash and RAM.
    static ElfImage load(const std::string &path);

    const std::string &path() const { return path_; }
    const std::vector<Segment> &segments() const { return segments_; }
    std::optional<Symbol> symbol(const std::string &name) const;
    // The function symbols, by address.
    const std::map<std::uint32_t, Symbol> &functions() const { return functions_; }
    // "0x000002a0 (send+0x8)", or just the address when no function
    // symbol covers it.
    std::string describe(std::uint32_t address) const;

private:
    std::string path_;
    std::vector<Segment> segments_;
    std::map<std::string, Symbol> symbols_;
    std::map<std::uint32_t, Symbol> functions_;  // by address
};

// 0x and eight hex digits.
std::string hex32(std::uint32_t value);
// 0x and the value's hex digits, at least two.
std::string hexShort(std::uint32_t value);

}  // namespace emu
