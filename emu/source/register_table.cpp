// SPDX-License-Identifier: Apache-2.0
#include "emu/register_table.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace emu {

// Keeps the registers of one block and applies the access rules of its table. index_ leads from a
// word offset to its entry, or to -1 where there is none, and values_ holds the contents by word.
// Registers that set or clear bits have no contents of their own in use: reads and writes go to
// the word of their target. The constructor refuses a table with overlaps and ends with a reset.
RegisterTable::RegisterTable(std::uint32_t size, std::vector<Entry> entries)
    : entries_(std::move(entries)),
      index_(size / 4, -1),
      values_(size / 4, 0)
{
    for (std::size_t i = 0; i < entries_.size(); i++) {
        const part::Register &r = entries_[i].reg;
        if (r.offset >= size || index_[r.offset / 4] >= 0) {
            throw std::logic_error("register table: register " + std::string(r.name) + " outside the block or twice");
        }
        index_[r.offset / 4] = static_cast<int>(i);
    }
    reset();
}

const RegisterTable::Entry *RegisterTable::entry(std::uint32_t offset) const
{
    std::size_t word = offset / 4;
    if (word >= index_.size() || index_[word] < 0) {
        return nullptr;
    }
    return &entries_[static_cast<std::size_t>(index_[word])];
}

void RegisterTable::reset(std::initializer_list<const part::Register *> keep)
{
    for (const Entry &e : entries_) {
        // Registers to keep are recognised by address, so keep must point to the table's own
        // objects, not to equal copies.
        if (std::find(keep.begin(), keep.end(), &e.reg) == keep.end()) {
            values_[e.reg.offset / 4] = e.reg.reset;
        }
    }
}

std::optional<std::uint32_t> RegisterTable::read(std::uint32_t offset)
{
    const Entry *e = entry(offset);
    if (e == nullptr) {
        return std::nullopt;
    }
    std::uint32_t at = e->reg.kind == part::Kind::Plain ? e->reg.offset : e->reg.target;
    std::uint32_t value = values_[at / 4];
    // An entry's read function changes what the core sees, not what is stored.
    return e->read ? e->read(value) : value;
}

bool RegisterTable::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    const Entry *e = entry(offset);
    if (e == nullptr || !e->writes) {
        return false;
    }
    const part::Register &r = e->reg;
    if (acceptsWrite && !acceptsWrite(r)) {
        // A refused write still counts as handled: false would tell the caller that the register
        // is not modelled.
        return true;
    }
    std::uint32_t bits = value & mask & r.defined();
    std::uint32_t &kept = values_[(r.kind == part::Kind::Plain ? r.offset : r.target) / 4];
    std::uint32_t before = kept;
    switch (r.kind) {
    case part::Kind::Plain:
        // Writing 1 clears a write-one-to-clear bit and writing 0 leaves it: with two such bits at
        // 0x3, a write of 0x1 leaves 0x2.
        kept = merge(kept, value, mask & r.writable()) & ~(bits & r.writeOneToClear());
        break;
    case part::Kind::SetsBitsOf:
        kept |= bits;
        break;
    case part::Kind::ClearsBitsOf:
        kept &= ~bits;
        break;
    }
    // Called after the store, so the handler can compare the value before with the one now kept.
    if (e->write) {
        e->write(Write{r, value, mask, before, kept});
    }
    return true;
}

bool RegisterTable::pureRead(std::uint32_t offset) const
{
    const Entry *e = entry(offset);
    return e != nullptr && e->reg.pureRead();
}

}  // namespace emu
