// The peripheral register blocks at their places in the memory map, mapped
// into the engine as memory-mapped I/O pages behind the byte-order adapter
// (register_block.h), and their request outputs wired to the interrupt
// controller's lines as the map says.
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
    bool isPeripheral(std::uint32_t address) const;

    struct Page;

private:
    struct Found {
        const MapEntry *entry = nullptr;
        RegisterBlock *block = nullptr;
        std::uint32_t at = 0;  // offset within the block
    };
    Found find(std::uint32_t address) const;
    void fault(std::uint32_t address, unsigned size, bool write, const std::string &problem);

public:
    // The engine's callbacks, through the pages.
    std::uint64_t read(std::uint32_t address, unsigned size);
    void write(std::uint32_t address, unsigned size, std::uint64_t value);

private:
    Client &client_;
    std::map<Block, RegisterBlock *> blocks_;
    std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace emu
