// SPDX-License-Identifier: Apache-2.0
#include "emu/engine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "emu/memory_map.h"
#include "sim/fatal_signal.h"

namespace emu {

namespace {

// Indexed by the core's register number, so that general() does not depend on how Unicorn numbers
// its registers.
constexpr int kUcGeneral[16] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,
};

void closeEngine(uc_struct *uc) { uc_close(uc); }

}  // namespace

// Turns an engine error into an exception. The text in what completes a sentence: "map flash"
// gives "the emulator cannot map flash: ...".
void checkEngine(int err, const char *what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("the emulator cannot ") + what + ": " +
                                 uc_strerror(static_cast<uc_err>(err)));
    }
}

// Opens the core, chooses its model, maps the memory and then keeps a copy of the untouched
// registers, which reuse() puts back for a later run.
Engine::Engine(GuestMemory &memory) : uc_(nullptr, closeEngine)
{
    uc_engine *uc = nullptr;
    checkEngine(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc), "start");
    // Owned from here on, so a throw from one of the steps below closes the engine.
    uc_.reset(uc);
    // The core model must be chosen before anything is mapped.
    checkEngine(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_R5), "select the Cortex-R5 model");
    map(memory);
    powerOn_ = std::make_unique<Registers>(uc);
    save(*powerOn_);
}

// The engine works directly on the buffers of memory, without a copy, so they must outlive the
// mapping. Flash is mapped without write permission, which makes a guest's store to it an invalid
// access.
void Engine::map(GuestMemory &memory)
{
    mapped_ = &memory;
    checkEngine(uc_mem_map_ptr(uc_.get(), kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory.flash()),
                "map flash");
    checkEngine(uc_mem_map_ptr(uc_.get(), kRamBase, kRamSize, UC_PROT_ALL, memory.ram()), "map RAM");
}

// Readies a used engine for another run: hooks added with hook(), the owner, stale translations
// and unwanted mappings go, and the registers return to their first state. Lasting hooks and
// lasting I/O stay. flashUnchanged counts only when memory is the buffer already mapped.
void Engine::reuse(GuestMemory &memory, bool flashUnchanged)
{
    for (std::size_t h : hooks_) {
        uc_hook_del(uc_.get(), h);
    }
    hooks_.clear();
    owner_ = nullptr;
    // The code translated (flushing every translation instead costs tens
    // of milliseconds).
    const bool same = &memory == mapped_;
    if (!same || !flashUnchanged) {
        uc_ctl_remove_cache(uc_.get(), kFlashBase, std::uint64_t{kFlashBase} + kFlashSize);
    }
    // RAM is dropped in any case, since code may have been written there during the last run.
    uc_ctl_remove_cache(uc_.get(), kRamBase, std::uint64_t{kRamBase} + kRamSize);
    uc_mem_region *regions = nullptr;
    std::uint32_t count = 0;
    checkEngine(uc_mem_regions(uc_.get(), &regions, &count), "list its memory");
    // Copied so that the engine's own list can be freed at once, before an unmap that may throw.
    std::vector<uc_mem_region> mapped(regions, regions + count);
    uc_free(regions);
    // Flash and RAM stay mapped when they are the same buffers, the
    // lasting I/O always.
    auto lasting = [this](std::uint64_t begin) {
        return std::any_of(io_.begin(), io_.end(), [begin](const LastingIo &l) { return l.base == begin; });
    };
    for (const uc_mem_region &r : mapped) {
        if ((!same || (r.begin != kFlashBase && r.begin != kRamBase)) && !lasting(r.begin)) {
            // Unicorn gives a region's end as its last address, hence the 1: 0x0 to 0xFFF is
            // 0x1000 bytes.
            checkEngine(uc_mem_unmap(uc_.get(), r.begin, r.end - r.begin + 1), "unmap memory");
        }
    }
    for (LastingIo &l : io_) {
        // Forgets the last run's user; lastingIo() hands out the same Io again.
        l.io->user = nullptr;
    }
    restore(*powerOn_);
    // The old buffers were unmapped above, so the same addresses are free for the new ones.
    if (!same) {
        map(memory);
    }
}

Engine::~Engine() = default;

int Engine::cpsrRegister() { return UC_ARM_REG_CPSR; }

std::uint32_t Engine::reg(int ucRegister) const
{
    std::uint32_t value = 0;
    uc_reg_read(uc_.get(), ucRegister, &value);
    return value;
}

bool Engine::setReg(int ucRegister, std::uint32_t value)
{
    if (ucRegister == UC_ARM_REG_CPSR && !modeExists(value)) {
        return false;
    }
    sim::FatalContext doing("the emulator's engine wrote a core register");
    return uc_reg_write(uc_.get(), ucRegister, &value) == UC_ERR_OK;
}

// Tells whether the mode field names a mode listed here. Others are refused, such as 0x16, which
// is Monitor mode on cores that have it.
bool Engine::modeExists(std::uint32_t cpsr)
{
    switch (cpsr & kCpsrModeMask) {
    case 0x10:  // User
    case 0x11:  // FIQ
    case 0x12:  // IRQ
    case 0x13:  // Supervisor
    case 0x17:  // Abort
    case 0x1B:  // Undefined
    case 0x1F:  // System
        return true;
    default:
        return false;
    }
}

// This only allocates the engine's context; it holds no usable registers until save() has filled
// it.
Engine::Registers::Registers(uc_struct *uc) { checkEngine(uc_context_alloc(uc, &context_), "keep the registers"); }

Engine::Registers::~Registers() { uc_context_free(context_); }

void Engine::save(Registers &registers) const
{
    checkEngine(uc_context_save(uc_.get(), registers.context_), "save the registers");
}

void Engine::restore(const Registers &registers) { uc_context_restore(uc_.get(), registers.context_); }

std::uint32_t Engine::general(int n) const { return reg(kUcGeneral[n & 15]); }

// Adds a hook for the present run. The handle goes into hooks_, from which reuse() deletes it.
std::size_t Engine::hook(int type, void *callback, void *user, std::uint64_t begin, std::uint64_t end)
{
    uc_hook h = 0;
    checkEngine(uc_hook_add(uc_.get(), &h, type, callback, user, begin, end), "add a hook");
    hooks_.push_back(h);
    return h;
}

// The callback gets the engine rather than a machine as its user, so it can look up the present
// owner and the hook can outlast a machine.
void Engine::lastingHook(int type, void *callback)
{
    uc_hook h = 0;
    // A begin above the end is Unicorn's way to ask for the whole address range.
    checkEngine(uc_hook_add(uc_.get(), &h, type, callback, this, 1, 0), "add a hook");
    lasting_.push_back(h);
}

// Maps an I/O area once and returns the same Io when base, size and both callbacks match again.
// The reference stays good while io_ grows, because the Io lives on the heap and only its pointer
// moves.
Engine::Io &Engine::lastingIo(std::uint32_t base, std::uint32_t size, IoRead read, IoWrite write)
{
    for (const LastingIo &l : io_) {
        if (l.base == base && l.size == size && l.read == read && l.write == write) {
            return *l.io;
        }
    }
    auto io = std::make_unique<Io>();
    checkEngine(uc_mmio_map(uc_.get(), base, size, read, io.get(), write, io.get()), "map I/O");
    io_.push_back(LastingIo{base, size, read, write, std::move(io)});
    return *io_.back().io;
}

void Engine::unhook(std::size_t handle)
{
    uc_hook_del(uc_.get(), handle);
    // Forgotten here too, so that reuse() does not delete the handle a second time.
    hooks_.erase(std::remove(hooks_.begin(), hooks_.end(), handle), hooks_.end());
}

}  // namespace emu
