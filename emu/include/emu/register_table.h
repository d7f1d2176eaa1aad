// SPDX-License-Identifier: Apache-2.0
// A register block of the emulated board declared as one table, the way a
// Renode peripheral declares its registers: each register of the part's
// description (part/register.h) that the model handles, with the handlers
// that give it behaviour. Reads, writes, reset values, reserved bits and
// the registers that set or clear bits of another all come from the
// description; a register that the table does not list is not modelled,
// and an access to it stops the run (PeripheralBus).
//
// A write stores the register's writable bits under the access's byte
// mask (reserved bits stay 0), clears its write-one-to-clear bits written
// with 1, or sets or clears the bits of its target register; then the
// register's write handler, if any, acts on it. A read gives the stored
// value (the target's, for a set or clear register), or what the read
// handler makes of it: registers whose value the board's models keep (a
// counter, a flag of the transmitter) read through their handler.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <optional>
#include <vector>

#include "emu/register_block.h"
#include "part/register.h"

namespace emu {

class RegisterTable {
public:
    // One write as the table applied it.
    struct Write {
        const part::Register &reg;
        std::uint32_t value;   // as the access gave it, under mask
        std::uint32_t mask;    // the bytes written
        std::uint32_t before;  // the stored value before (the target's, for a set or clear register)
        std::uint32_t after;   // and after

        // The bits written, reserved ones included.
        std::uint32_t raw() const { return value & mask; }
        // The bits written that the register defines.
        std::uint32_t bits() const { return raw() & reg.defined(); }
        // A value kept elsewhere (in a board model), as this write leaves it.
        std::uint32_t into(std::uint32_t current) const { return merge(current, value, mask & reg.writable()); }
        bool rose(std::uint32_t bit) const { return (before & bit) == 0 && (after & bit) != 0; }
        bool fell(std::uint32_t bit) const { return (before & bit) != 0 && (after & bit) == 0; }
    };
    using ReadHandler = std::function<std::uint32_t(std::uint32_t stored)>;
    using WriteHandler = std::function<void(const Write &)>;
    struct Entry {
        const part::Register &reg;
        ReadHandler read = nullptr;
        WriteHandler write = nullptr;
        // False: only reads are modelled, and a write stops the run.
        bool writes = true;
    };

    // entries: the modelled registers of a block of size bytes.
    RegisterTable(std::uint32_t size, std::vector<Entry> entries);

    std::optional<std::uint32_t> read(std::uint32_t offset);
    // False when the register is not modelled.
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask);
    // A modelled register whose reads the description calls pure.
    bool pureRead(std::uint32_t offset) const;

    // While this returns false for a register, writes to it are ignored
    // (a module held in reset).
    std::function<bool(const part::Register &)> acceptsWrite;

    // The value the table keeps for a register.
    std::uint32_t stored(const part::Register &reg) const { return values_[reg.offset / 4]; }
    void setStored(const part::Register &reg, std::uint32_t value) { values_[reg.offset / 4] = value & reg.defined(); }
    // Every register to its reset value; those in keep stay as they are.
    void reset(std::initializer_list<const part::Register *> keep = {});

private:
    const Entry *entry(std::uint32_t offset) const;

    std::vector<Entry> entries_;
    std::vector<int> index_;  // by word offset: the entry, -1 for none
    std::vector<std::uint32_t> values_;
};

}  // namespace emu
