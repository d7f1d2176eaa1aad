// SPDX-License-Identifier: Apache-2.0
#include "emu/peripheral_bus.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

#include "emu/elf_image.h"

namespace emu {

// Carries the core's loads and stores in peripheral space to the register blocks. The constructor
// maps the page each block starts in, and the engine's callbacks come back with that page's Page
// through the user pointer of its Io. From there read and write go through access, which asks the
// client first, then looks the block up and checks alignment. Problems are reported to the client
// as access faults instead of being thrown, and a faulted read yields 0. peek goes past the client
// and reports nothing.
struct PeripheralBus::Page {
    PeripheralBus *bus;
    std::uint32_t base;
    Blocks blocks;   // the blocks that reach into the page, in map order
    Engine::Io *io;  // the engine's mapping of the page, whose user this is
};

namespace {

// Nothing may be thrown through the engine: a model's exception becomes a
// fault of the run.
std::uint64_t pageRead(uc_engine *, std::uint64_t offset, unsigned size, void *io)
{
    const auto *page = static_cast<const PeripheralBus::Page *>(static_cast<Engine::Io *>(io)->user);
    return page->bus->read(page->blocks, page->base + static_cast<std::uint32_t>(offset), size);
}

void pageWrite(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *io)
{
    const auto *page = static_cast<const PeripheralBus::Page *>(static_cast<Engine::Io *>(io)->user);
    page->bus->write(page->blocks, page->base + static_cast<std::uint32_t>(offset), size, value);
}

}  // namespace

PeripheralBus::PeripheralBus(Engine &engine, Client &client, const std::map<Block, RegisterBlock *> &blocks)
    : client_(client)
{
    for (const MapEntry &e : kMemoryMap) {
        auto it = blocks.find(e.block);
        if (it != blocks.end()) {
            blocks_.push_back(Mapped{&e, it->second});
        }
    }
    for (const Mapped &m : blocks_) {
        // Blocks may share a page, so the page is mapped once, at the first of them, with the
        // others that reach into it listed beside it.
        std::uint32_t page = m.entry->base & ~(kPageSize - 1);
        bool known = false;
        for (const auto &p : pages_) {
            known = known || p->base == page;
        }
        if (!known) {
            Blocks reaching;
            for (const Mapped &other : blocks_) {
                std::uint64_t start = other.entry->base;
                // Reckoned in 64 bits: the end of the last page of the address space is
                // 0x100000000, which would wrap to 0 in 32 bits and match nothing.
                if (start < std::uint64_t{page} + kPageSize && start + other.entry->size > page) {
                    reaching.push_back(other);
                }
            }
            Engine::Io &io = engine.lastingIo(page, kPageSize, pageRead, pageWrite);
            // The engine keeps a raw pointer to the Page, so it is held by unique_ptr: its address
            // stays the same when pages_ grows.
            pages_.push_back(std::make_unique<Page>(Page{this, page, reaching, &io}));
            io.user = pages_.back().get();
        }
    }
}

PeripheralBus::~PeripheralBus()
{
    // The mappings outlast the bus, so they must not keep pointers to pages that are freed with
    // it.
    for (const auto &p : pages_) {
        p->io->user = nullptr;
    }
}

PeripheralBus::Found PeripheralBus::find(const Blocks &blocks, std::uint32_t address)
{
    for (const Mapped &m : blocks) {
        // The first test keeps the subtraction from wrapping, and the subtraction avoids a base +
        // size that could overflow.
        if (address >= m.entry->base && address - m.entry->base < m.entry->size) {
            return Found{m.entry, m.block, address - m.entry->base};
        }
    }
    return Found{};
}

std::optional<std::uint32_t> PeripheralBus::peek(std::uint32_t address) const
{
    Found f = find(blocks_, address);
    // Only an aligned word whose block calls its reading pure is looked at, so peeking does not
    // disturb a model.
    if (f.block == nullptr || (address & 3U) != 0 || !f.block->pureRead(f.at)) {
        return std::nullopt;
    }
    return f.block->read(f.at);
}

void PeripheralBus::fault(std::uint32_t address, unsigned size, bool write, const std::string &problem)
{
    client_.accessFault(problem + ": " + (write ? "write" : "read") + " of " + std::to_string(size) + " bytes at " +
                        hex32(address));
}

PeripheralBus::Found PeripheralBus::access(const Blocks &blocks, std::uint32_t address, unsigned size, bool write)
{
    if (!client_.beforeAccess()) {
        return Found{};
    }
    Found f = find(blocks, address);
    if (f.block == nullptr) {
        fault(address, size, write, "no register is modelled there");
        return Found{};
    }
    // Alignment is that of the offset in the block: a halfword at offset 6 passes, a word there
    // does not, since 6 % 4 is 2.
    if (f.at % size != 0) {
        fault(address, size, write, "unaligned peripheral access");
        return Found{};
    }
    return f;
}

void PeripheralBus::unmodelled(const Found &f, std::uint32_t address, unsigned size, bool write)
{
    fault(address, size, write,
          "the " + std::string(f.entry->name) + " register at offset " + hexShort(f.at & ~3U) + " is not modelled");
}

std::uint64_t PeripheralBus::read(const Blocks &blocks, std::uint32_t address, unsigned size)
try {
    Found f = access(blocks, address, size, false);
    if (f.block == nullptr) {
        return 0;
    }
    // Blocks are read in whole words: a byte at offset 0x0E comes from the word at 0x0C, and
    // loadedValue gets the full offset to pick it out.
    auto value = f.block->read(f.at & ~3U);
    if (!value) {
        unmodelled(f, address, size, false);
        return 0;
    }
    return loadedValue(*value, f.at, size);
} catch (const std::exception &e) {
    client_.accessFault(std::string("internal error: ") + e.what());
    return 0;
}

void PeripheralBus::write(const Blocks &blocks, std::uint32_t address, unsigned size, std::uint64_t value)
try {
    Found f = access(blocks, address, size, true);
    if (f.block == nullptr) {
        return;
    }
    if (!f.block->write(f.at & ~3U, storedValue(value, f.at, size), lanesOf(f.at, size).mask)) {
        unmodelled(f, address, size, true);
    }
} catch (const std::exception &e) {
    client_.accessFault(std::string("internal error: ") + e.what());
}

}  // namespace emu
