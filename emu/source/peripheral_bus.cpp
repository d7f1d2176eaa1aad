#include "emu/peripheral_bus.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <stdexcept>

#include "emu/elf_image.h"

namespace emu {

struct PeripheralBus::Page {
    PeripheralBus *bus;
    std::uint32_t base;
};

namespace {

// Nothing may be thrown through the engine: a model's exception becomes a
// fault of the run.
std::uint64_t pageRead(uc_engine *, std::uint64_t offset, unsigned size, void *user)
{
    auto *page = static_cast<PeripheralBus::Page *>(user);
    return page->bus->read(page->base + static_cast<std::uint32_t>(offset), size);
}

void pageWrite(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *user)
{
    auto *page = static_cast<PeripheralBus::Page *>(user);
    page->bus->write(page->base + static_cast<std::uint32_t>(offset), size, value);
}

std::string hexByte(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

}  // namespace

PeripheralBus::PeripheralBus(Engine &engine, Client &client, const std::map<Block, RegisterBlock *> &blocks)
    : client_(client),
      blocks_(blocks)
{
    std::vector<std::uint32_t> mapped;
    for (const MapEntry &e : kMemoryMap) {
        if (blocks_.count(e.block) == 0) {
            continue;
        }
        std::uint32_t page = e.base & ~(kPageSize - 1);
        bool known = false;
        for (std::uint32_t p : mapped) {
            known = known || p == page;
        }
        if (!known) {
            mapped.push_back(page);
            pages_.push_back(std::make_unique<Page>(Page{this, page}));
            Page *p = pages_.back().get();
            checkEngine(uc_mmio_map(engine.get(), page, kPageSize, pageRead, p, pageWrite, p), "map peripherals");
        }
    }
}

PeripheralBus::~PeripheralBus() = default;

PeripheralBus::Found PeripheralBus::find(std::uint32_t address) const
{
    for (const MapEntry &e : kMemoryMap) {
        auto it = blocks_.find(e.block);
        if (it != blocks_.end() && address >= e.base && address - e.base < e.size) {
            return Found{&e, it->second, address - e.base};
        }
    }
    return Found{};
}

bool PeripheralBus::isPeripheral(std::uint32_t address) const { return find(address).block != nullptr; }

std::optional<std::uint32_t> PeripheralBus::peek(std::uint32_t address) const
{
    Found f = find(address);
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

std::uint64_t PeripheralBus::read(std::uint32_t address, unsigned size)
try {
    if (!client_.beforeAccess()) {
        return 0;
    }
    Found f = find(address);
    if (f.block == nullptr) {
        fault(address, size, false, "no register is modelled there");
        return 0;
    }
    if (f.at % size != 0) {
        fault(address, size, false, "unaligned peripheral access");
        return 0;
    }
    auto value = f.block->read(f.at & ~3U);
    if (!value) {
        fault(address, size, false,
              "the " + std::string(f.entry->name) + " register at offset " + hexByte(f.at & ~3U) + " is not modelled");
        return 0;
    }
    return loadedValue(*value, f.at, size);
} catch (const std::exception &e) {
    client_.accessFault(std::string("internal error: ") + e.what());
    return 0;
}

void PeripheralBus::write(std::uint32_t address, unsigned size, std::uint64_t value)
try {
    if (!client_.beforeAccess()) {
        return;
    }
    Found f = find(address);
    if (f.block == nullptr) {
        fault(address, size, true, "no register is modelled there");
        return;
    }
    if (f.at % size != 0) {
        fault(address, size, true, "unaligned peripheral access");
        return;
    }
    if (!f.block->write(f.at & ~3U, storedValue(value, f.at, size), lanesOf(f.at, size).mask)) {
        fault(address, size, true,
              "the " + std::string(f.entry->name) + " register at offset " + hexByte(f.at & ~3U) + " is not modelled");
    }
} catch (const std::exception &e) {
    client_.accessFault(std::string("internal error: ") + e.what());
}

}  // namespace emu
