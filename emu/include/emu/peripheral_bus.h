// SPDX-License-Identifier: Apache-2.0
// The peripheral register blocks at their places in the memory map, mapped
// into the engine as memory-mapped I/O pages behind the byte-order adapter
// (register_block.h), and their request outputs wired to the interrupt
// controller's lines as the map says. The pages are the engine's lasting
// I/O: a bus on a reused engine takes over the last one's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/engine.h"
#include "emu/memory_map.h"
#include "emu/register_block.h"

namespace emu {

class PeripheralBus {
public:
    // The machine around the bus: every access costs and brings the board
    // up to date first, and an access that nothing models stops the run.
    class Client {
    public:
        virtual ~Client() = default;
        // Before each access; false when the run is already stopping (the
        // access then reads 0 and writes nothing).
        virtual bool beforeAccess() = 0;
        virtual void accessFault(const std::string &message) = 0;
    };

    // blocks: the register block of each peripheral entry of the map.
    PeripheralBus(Engine &engine, Client &client, const std::map<Block, RegisterBlock *> &blocks);
    ~PeripheralBus();
    PeripheralBus(const PeripheralBus &) = delete;
    PeripheralBus &operator=(const PeripheralBus &) = delete;

    // The value of the register at address when a polling loop may read it
    // without running (a modelled register whose reads are pure); nullopt
    // otherwise.
    std::optional<std::uint32_t> peek(std::uint32_t address) const;

    // A map entry that has a register block, and the block.
    struct Mapped {
        const MapEntry *entry;
        RegisterBlock *block;
    };
    using Blocks = std::vector<Mapped>;
    struct Page;

private:
    struct Found {
        const MapEntry *entry = nullptr;
        RegisterBlock *block = nullptr;
        std::uint32_t at = 0;  // offset within the block
    };
    // The first of blocks that holds address.
    static Found find(const Blocks &blocks, std::uint32_t address);
    void fault(std::uint32_t address, unsigned size, bool write, const std::string &problem);
    // The block an engine access of size bytes at address goes to, or none
    // (block null) when the run is stopping or the access faulted.
    Found access(const Blocks &blocks, std::uint32_t address, unsigned size, bool write);
    // Faults an access to a register the block does not model.
    void unmodelled(const Found &f, std::uint32_t address, unsigned size, bool write);

public:
    // The engine's callbacks, through the pages: blocks are the page's.
    std::uint64_t read(const Blocks &blocks, std::uint32_t address, unsigned size);
    void write(const Blocks &blocks, std::uint32_t address, unsigned size, std::uint64_t value);

private:
    Client &client_;
    Blocks blocks_;  // in map order
    std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace emu
