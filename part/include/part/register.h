// SPDX-License-Identifier: Apache-2.0
// How the part's register layouts are written down: each register of a
// block with its offset, its fields (position, width, access) and its
// value after reset. The bits no field names are reserved: they read as 0
// and writes leave them alone.
//
// Both runners read these tables: the emulated board's register models
// dispatch on them (emu/register_table.h), the host kit and the tests take
// offsets, field masks and reset values from them, and a test checks the
// target kit's C headers against them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace part {

enum class Access {
    ReadWrite,
    ReadOnly,
    // Reads the bit; writing 1 clears it, writing 0 leaves it.
    WriteOneToClear,
};

struct Field {
    std::string_view name;
    unsigned shift;
    unsigned width;
    Access access = Access::ReadWrite;

    constexpr std::uint32_t mask() const { return (width >= 32 ? 0xFFFFFFFFU : ((1U << width) - 1U)) << shift; }
    // The field's value within a register value.
    constexpr std::uint32_t of(std::uint32_t value) const { return (value & mask()) >> shift; }
    // A register value with only this field set to v.
    constexpr std::uint32_t place(std::uint32_t v) const { return (v << shift) & mask(); }
};

// What writing a register does.
enum class Kind {
    // The fields as their access says.
    Plain,
    // Writing 1 sets bits of another register (target); reads it.
    SetsBitsOf,
    // Writing 1 clears bits of another register (target); reads it.
    ClearsBitsOf,
};

struct Register {
    std::string_view name;
    std::uint32_t offset;
    std::span<const Field> fields;
    std::uint32_t reset = 0;
    Kind kind = Kind::Plain;
    std::uint32_t target = 0;  // SetsBitsOf / ClearsBitsOf: the offset of the register changed
    // Reading it has an effect (a data register that hands over what it
    // holds).
    bool readHasEffect = false;
    // Its value changes with time, not only with events and writes (a
    // counter).
    bool counts = false;

    // The bits the fields name; the rest are reserved.
    constexpr std::uint32_t defined() const
    {
        std::uint32_t m = 0;
        for (const Field &f : fields) {
            m |= f.mask();
        }
        return m;
    }
    constexpr std::uint32_t withAccess(Access access) const
    {
        std::uint32_t m = 0;
        for (const Field &f : fields) {
            if (f.access == access) {
                m |= f.mask();
            }
        }
        return m;
    }
    // The bits a write stores (Plain) or sets or clears (the other kinds).
    constexpr std::uint32_t writable() const { return kind == Kind::Plain ? withAccess(Access::ReadWrite) : defined(); }
    constexpr std::uint32_t writeOneToClear() const
    {
        return kind == Kind::Plain ? withAccess(Access::WriteOneToClear) : 0U;
    }
    // Whether a polling loop that reads it sees the same value until the
    // next event or write.
    constexpr bool pureRead() const { return !readHasEffect && !counts; }
};

// A whole block's layout: its registers in offset order.
using Layout = std::span<const Register>;

// Whether the layout has a register at offset. (No pointer compared: GCC
// does not take a comparison with null as a constant expression when it
// checks for undefined behaviour, and wellFormed must be one.)
constexpr bool hasRegisterAt(Layout layout, std::uint32_t offset)
{
    for (const Register &r : layout) {
        if (r.offset == offset) {
            return true;
        }
    }
    return false;
}

// The register at offset, or null.
constexpr const Register *find(Layout layout, std::uint32_t offset)
{
    for (const Register &r : layout) {
        if (r.offset == offset) {
            return &r;
        }
    }
    return nullptr;
}

// The register of that name; a name the layout lacks does not compile.
consteval const Register &named(Layout layout, std::string_view name)
{
    for (const Register &r : layout) {
        if (r.name == name) {
            return r;
        }
    }
    throw "no register of that name";  // no constant: the use does not compile
}

// The field of that name in a register; a name it lacks does not compile.
consteval const Field &field(const Register &reg, std::string_view name)
{
    for (const Field &f : reg.fields) {
        if (f.name == name) {
            return f;
        }
    }
    throw "no field of that name";  // no constant: the use does not compile
}

// Whether offsets rise, fields lie within 32 bits and do not overlap, and
// a set or clear register names a register of the layout: checked by
// static_assert on each block's table.
constexpr bool wellFormed(Layout layout)
{
    for (std::size_t i = 0; i < layout.size(); i++) {
        const Register &r = layout[i];
        if ((r.offset & 3U) != 0 || (i > 0 && layout[i - 1].offset >= r.offset)) {
            return false;
        }
        std::uint32_t seen = 0;
        for (const Field &f : r.fields) {
            if (f.width == 0 || f.shift + f.width > 32 || (seen & f.mask()) != 0) {
                return false;
            }
            seen |= f.mask();
        }
        if ((r.reset & ~seen) != 0) {
            return false;  // a reserved bit set after reset
        }
        if (r.kind != Kind::Plain && !hasRegisterAt(layout, r.target)) {
            return false;
        }
    }
    return true;
}

}  // namespace part
