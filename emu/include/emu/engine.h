// SPDX-License-Identifier: Apache-2.0
// The CPU engine: Unicorn's Cortex-R5 model in big-endian BE32 mode, with
// the part's flash and RAM mapped from host buffers. Used by the machine
// and by tests that drive the core themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "emu/guest_memory.h"

struct uc_struct;
struct uc_context;

namespace emu {

// CPSR bits and modes.
constexpr std::uint32_t kCpsrT = 1U << 5;
constexpr std::uint32_t kCpsrF = 1U << 6;
constexpr std::uint32_t kCpsrI = 1U << 7;
constexpr std::uint32_t kCpsrA = 1U << 8;
constexpr std::uint32_t kCpsrModeMask = 0x1FU;
constexpr std::uint32_t kCpsrE = 1U << 9;

class Engine {
public:
    // Opens the engine and maps flash (read and execute) and RAM over the
    // memory's buffers, which must outlive it. Throws std::runtime_error
    // when the engine cannot be set up.
    explicit Engine(GuestMemory &memory);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Back to what it was when opened, over memory's buffers (the same
    // ones or another memory's): every hook but the lasting ones and every
    // mapping but flash, RAM and the lasting I/O goes, the lasting I/O has
    // no user, there is no owner, and the registers are as at power-on.
    // The code translated from RAM goes, and from flash too unless these
    // are the same buffers and flashUnchanged (flash holds what it held
    // when the code was translated): then the new machine starts without
    // waiting for translations. Much cheaper than opening an engine, for a
    // new machine on this one.
    void reuse(GuestMemory &memory, bool flashUnchanged);

    uc_struct *get() const { return uc_.get(); }

    // A core register by its Unicorn number (UC_ARM_REG_*).
    std::uint32_t reg(int ucRegister) const;
    // False when the engine refuses the write; then nothing is written.
    // A CPSR whose mode the core does not have is refused here: the engine
    // would stop the whole process in an assertion of its own.
    bool setReg(int ucRegister, std::uint32_t value);
    // Whether the mode field of cpsr is one the core has: User, FIQ, IRQ,
    // Supervisor, Abort, Undefined or System (no Monitor or Hyp mode).
    static bool modeExists(std::uint32_t cpsr);
    // The core register Rn, 0-15.
    std::uint32_t general(int n) const;
    bool thumb() const { return (reg(cpsrRegister()) & kCpsrT) != 0; }

    // The core's registers, every mode's, to put back later.
    class Registers {
    public:
        explicit Registers(uc_struct *uc);
        ~Registers();
        Registers(const Registers &) = delete;
        Registers &operator=(const Registers &) = delete;

    private:
        friend class Engine;
        uc_context *context_ = nullptr;
    };
    // Throws std::runtime_error when the engine cannot save them.
    void save(Registers &registers) const;
    void restore(const Registers &registers);

    // Adds a hook (UC_HOOK_*) over [begin, end]; begin > end: everywhere.
    // Returns its handle, for unhook.
    std::size_t hook(int type, void *callback, void *user, std::uint64_t begin = 1, std::uint64_t end = 0);
    void unhook(std::size_t handle);
    // A hook everywhere that stays when the engine is reused: the engine
    // translates code with its hooks in mind, and taking one out makes it
    // translate everything again. Its user data is this engine; the
    // callback finds whom to report to through owner().
    void lastingHook(int type, void *callback);
    bool hasLastingHooks() const { return !lasting_.empty(); }
    // Whom the lasting hooks report to: the machine on the engine now.
    void setOwner(void *owner) { owner_ = owner; }
    void *owner() const { return owner_; }

    // Memory-mapped I/O that stays mapped when the engine is reused (a
    // mapping made or taken out costs tens of microseconds). Its callbacks
    // get the region's Io, whose user is set by the one who asked for it.
    struct Io {
        void *user = nullptr;
    };
    using IoRead = std::uint64_t (*)(uc_struct *, std::uint64_t offset, unsigned size, void *io);
    using IoWrite = void (*)(uc_struct *, std::uint64_t offset, unsigned size, std::uint64_t value, void *io);
    // The region [base, base + size) mapped with these callbacks: as it is
    // when it already is. Throws std::runtime_error when it cannot be
    // mapped.
    Io &lastingIo(std::uint32_t base, std::uint32_t size, IoRead read, IoWrite write);

private:
    static int cpsrRegister();
    void map(GuestMemory &memory);

    std::unique_ptr<uc_struct, void (*)(uc_struct *)> uc_;
    const GuestMemory *mapped_ = nullptr;  // whose buffers flash and RAM are
    std::unique_ptr<Registers> powerOn_;
    std::vector<std::size_t> hooks_;
    std::vector<std::size_t> lasting_;
    void *owner_ = nullptr;
    struct LastingIo {
        std::uint32_t base;
        std::uint32_t size;
        IoRead read;
        IoWrite write;
        std::unique_ptr<Io> io;  // where the callbacks find their user
    };
    std::vector<LastingIo> io_;
};

// Throws std::runtime_error naming what failed when err is not UC_ERR_OK.
void checkEngine(int err, const char *what);

}  // namespace emu
