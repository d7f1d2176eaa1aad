// The emulated board's microcontroller: the target image running on
// Unicorn's Cortex-R5 model (ARMv7-R, BE32), with the part's peripherals
// on the board's shared models and time from a cycle model (cycle_model.h).
//
// Time: each instruction adds its cycles before it runs; the board's
// scheduler is brought up to the current cycle before every peripheral
// access, whenever a scheduled event falls due and at least once per
// virtual millisecond. Interrupts are taken between instructions (never
// inside an IT block) once the controller has a pending enabled request and
// CPSR unmasks it, the way the core takes them: CPSR first, then SPSR and
// LR of the new mode, then the vector.
//
// Busy waits: the countdown loop of each delay routine (delayms, delayus)
// is found in its code at load. Entering the routine arms it; at the loop's
// head the passes that end before the next scheduled event are accounted
// at once (their cycles added, the count in memory lowered) instead of run,
// so an interrupt still comes at the cycle it would have, enters its
// handler and returns into the loop with the remaining count. A branch to
// itself (an idle loop) is accounted the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "emu/countdown_loop.h"
#include "emu/elf_image.h"
#include "emu/memory_map.h"
#include "emu/peripherals.h"
#include "sim/board.h"

struct uc_struct;

namespace emu {

struct MachineConfig {
    // Account the passes of the delay routines' countdown loops instead of
    // running them.
    bool skipDelays = true;
    // No progress: the run stops when the firmware prints nothing for this
    // long (virtual time).
    sim::Nanos quietLimit = 30 * sim::kNsPerSecond;
};

struct RunResult {
    enum class Reason { CycleLimit, Fault };
    Reason reason;
    std::string message;  // the fault, one line
};

class Machine : private FaultSink {
public:
    static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

    // Loads the image into flash and RAM and resets the core (ARM state at
    // 0). Throws std::runtime_error when the engine cannot be set up.
    Machine(sim::Board &board, const ElfImage &image, MachineConfig config = {});
    ~Machine() override;
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Runs until a fault, or until the cycle count reaches cycleLimit (then
    // run may be called again to go on).
    RunResult run(std::uint64_t cycleLimit = kNoLimit);

    std::uint64_t cycles() const { return cycles_; }
    // A core register by its Unicorn number (UC_ARM_REG_*).
    std::uint32_t reg(int ucRegister) const;
    // A big-endian word of flash or RAM.
    std::optional<std::uint32_t> word(std::uint32_t address) const;

    // Calls of a function: cycle counts at its first instruction and at the
    // instruction it returns to, and r0/r1 on entry.
    struct Call {
        std::uint64_t entry = 0;
        std::uint64_t exit = 0;  // 0 while the call has not returned
        std::uint32_t arg0 = 0;
        std::uint32_t arg1 = 0;
    };
    // Starts recording the calls of a function symbol; false when the image
    // has none of that name.
    bool probe(const std::string &function);
    const std::vector<Call> &calls(const std::string &function) const;

    // The countdown loops found in the delay routines, by routine name.
    const std::map<std::string, CountdownLoop> &delayLoops() const { return delayLoops_; }
    std::uint64_t passesSkipped() const { return passesSkipped_; }

    // Sees every piece of console text, before the board prints it.
    std::function<void(const char *text, std::size_t length)> onConsole;

    // Callbacks of the engine (public for the C trampolines only).
    struct MmioPage;
    void onCode(std::uint32_t address, std::uint32_t size);
    void onInterrupt(std::uint32_t number);
    bool onInvalidAccess(int type, std::uint64_t address, int size);
    void onFlagWrite(std::uint64_t address, int size, std::int64_t value);
    std::uint64_t onPeripheralRead(const MmioPage &page, std::uint64_t offset, unsigned size);
    void onPeripheralWrite(const MmioPage &page, std::uint64_t offset, unsigned size, std::uint64_t value);

private:
    struct PeripheralAccess {
        RegisterBlock *block;  // nullptr: the access faulted
        std::uint32_t at;      // offset within the block
    };
    PeripheralAccess beginPeripheralAccess(const MmioPage &page, std::uint64_t offset, unsigned size, bool write);
    void peripheralFault(const MmioPage &page, std::uint64_t offset, unsigned size, bool write,
                         const std::string &problem);

    struct Slot {
        std::uint8_t cycles = 0;  // 0: not decoded yet
        std::uint8_t flags = 0;
    };
    struct Special {
        int park = -1;   // an exception's parking loop
        int loop = -1;   // head of countdown loop n
        int arms = -1;   // entry of a delay routine: arms loop n
        int probe = -1;  // entry of probed function n
    };
    struct Probe {
        std::string name;
        std::vector<Call> calls;
    };
    struct InFlight {
        std::size_t probe;
        std::size_t call;
        std::uint32_t returnAddress;
        std::uint32_t sp;
    };
    enum class Exception { Irq, Fiq, Svc };

    void fault(const std::string &message) override;
    void writeReg(int ucRegister, std::uint32_t value);
    Slot slotFor(std::uint32_t address, std::uint32_t size);
    Slot decode(std::uint32_t address, bool thumb) const;
    Slot &flashSlot(std::uint32_t address) { return slots_[(address - kFlashBase) / 2]; }
    Special &special(std::uint32_t address);
    bool slowPath(std::uint32_t address, Slot slot, bool inIt);
    bool service(std::uint32_t address, bool inIt);
    void syncBoard();
    void updateRequests();
    std::uint64_t skipLimit() const;
    std::uint64_t quietDeadline() const;
    bool skipCountdown(const CountdownLoop &loop);
    bool skipIdleLoop(Slot slot);
    void enterException(Exception kind, std::uint32_t returnAddress, std::uint32_t cpsr);
    void parked(int which, std::uint32_t address);
    void probeEntered(int probe);
    void probeReturned();
    void semihost();
    void consoleWrite(const std::string &text);
    bool idle(std::uint32_t wfiAt);
    std::optional<std::uint16_t> halfword(std::uint32_t address) const;
    std::optional<std::string> guestBytes(std::uint32_t address, std::uint32_t length) const;
    void findParkingLoops();
    void findDelayLoops(const ElfImage &image);
    std::string where(std::uint32_t address) const { return image_.describe(address); }

    sim::Board &board_;
    const ElfImage &image_;
    MachineConfig config_;
    std::unique_ptr<uc_struct, void (*)(uc_struct *)> uc_;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> ram_;
    std::vector<Slot> slots_;
    std::unordered_map<std::uint32_t, Special> specials_;

    SystemModule system_;
    VectorRam vectorRam_;
    InterruptController vim_;
    SerialModule sci_;
    GpioModule gio_;
    TimerModule rti_;
    std::vector<std::unique_ptr<MmioPage>> pages_;

    std::uint64_t cycles_ = 0;
    std::uint64_t wake_ = 0;  // service at the first instruction at or after this cycle
    std::uint64_t stopCycles_ = kNoLimit;
    std::uint32_t nextPc_ = 0;  // the instruction after the last one run
    std::uint32_t pc_ = 0;      // the instruction running (or last run)
    std::uint32_t prevPc_ = 0;
    unsigned itLeft_ = 0;  // instructions left in the current IT block
    bool stopping_ = false;
    bool cycleLimitReached_ = false;
    std::optional<std::uint32_t> sleepingAt_;  // in WFI: its address
    std::optional<std::string> fault_;
    std::optional<std::pair<Exception, std::uint32_t>> lastException_;  // kind, PC it was taken at
    sim::Nanos lastOutput_ = 0;

    std::vector<CountdownLoop> loops_;
    std::map<std::string, CountdownLoop> delayLoops_;
    int armedLoop_ = -1;
    std::uint64_t passesSkipped_ = 0;

    std::vector<Probe> probes_;
    std::vector<InFlight> inFlight_;
    std::uint32_t probeReturn_ = 1;  // return address awaited (odd: none)

    std::optional<std::uint32_t> rxFlag_;
    std::optional<std::uint32_t> timeoutFlag_;
    std::int32_t consoleHandle_ = 1;
};

}  // namespace emu
