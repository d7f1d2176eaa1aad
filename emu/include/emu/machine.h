// SPDX-License-Identifier: Apache-2.0
// The emulated board's microcontroller: the target image running on
// Unicorn's Cortex-R5 model (ARMv7-R, BE32), with the part's peripherals
// on the board's shared models and time from the cycle model.
//
// Time: each instruction adds its cycles before it runs; the board's
// scheduler is brought up to the current cycle before every peripheral
// access, whenever a scheduled event falls due and at least once per
// virtual millisecond. Interrupts are taken between instructions (never
// inside an IT block) once the controller has a pending enabled request and
// CPSR unmasks it, the way the core takes them: CPSR first, then SPSR and
// LR of the new mode, then the vector.
//
// The machine knows the program only through the runner's description
// (sim::Application): the words of its completion flags, whose changes go
// to the board's waveform, the routine that arms its receptions, whose
// calls go to the board's bus (ReceptionArmed), and the routines whose
// countdown loops are busy waits. Those loops, the image's polling loops
// and branches to themselves are accounted in bulk up to the next event
// (busy_waits.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "emu/busy_waits.h"
#include "emu/completion_flags.h"
#include "emu/cycle_model.h"
#include "emu/decode_cache.h"
#include "emu/elf_image.h"
#include "emu/engine.h"
#include "emu/guest_memory.h"
#include "emu/peripheral_bus.h"
#include "emu/peripherals.h"
#include "emu/probes.h"
#include "emu/semihosting.h"
#include "sim/application.h"
#include "sim/board.h"

namespace emu {

struct MachineConfig {
    CycleModel cycleModel{};
    // Account the passes of the delay routines' countdown loops instead of
    // running them.
    bool skipDelays = true;
    // Account the passes of polling loops and idle loops (branches to
    // themselves) instead of running them.
    bool skipPolls = true;
    // No progress: the run stops when the firmware prints nothing for this
    // long (virtual time).
    sim::Nanos quietLimit = sim::seconds(30);
};

struct RunResult {
    enum class Reason {
        CycleLimit,   // the cycle count reached the limit
        Fault,        // message: the fault, one line
        Breakpoint,   // the next instruction is at one of the addresses asked for, or at a breakpoint
        Stepped,      // one instruction ran (or an exception was entered)
        Interrupted,  // requestStop was called, or haltRequested returned true
        Watchpoint,   // the instruction that ran last made a watched access (below)
        Ended,        // the board's run is stopping (Board::stop): its last pass, a failed output, a signal
    };
    Reason reason;
    std::string message;
    // Watchpoint: the first watched byte the access touched, its size and
    // direction.
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    bool write = false;
};

class Machine : private FaultSink, private PeripheralBus::Client {
public:
    // Loads the image into flash and RAM and resets the core (ARM state at
    // 0). Throws std::runtime_error when the engine cannot be set up.
    Machine(sim::Board &board, const ElfImage &image, const sim::Application &application, MachineConfig config = {});
    // What a machine leaves for the next one (partsOf): its memory and its
    // engine, the dearest parts of a machine to make, the buffer of its
    // decoded instructions and the busy waits it found in the image.
    struct Parts {
        std::unique_ptr<GuestMemory> memory;
        std::unique_ptr<Engine> engine;
        bool flashWritten = false;  // the code in flash differs from the image's
        DecodeCache::Slots decoded;
        std::shared_ptr<const BusyWaits::Loops> loops;
    };
    // The same on the parts of an earlier machine, made new: the memory as
    // at power-on with image loaded, the engine reset (Engine::reuse),
    // nothing decoded yet; the busy waits are taken over when found in the
    // same image for the same routines.
    Machine(sim::Board &board, const ElfImage &image, const sim::Application &application, Parts parts,
            MachineConfig config = {});
    ~Machine() override;
    // Ends machine and keeps its parts for another one (until then the
    // engine must not run: its hooks are the old machine's).
    static Parts partsOf(std::unique_ptr<Machine> machine);
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Runs until a fault, until the board's run stops (Ended: the core
    // stops where it next looks at the board, before anything more of the
    // program reaches the board), or until the cycle count reaches limit
    // (then run may be called again to go on).
    RunResult run(Cycles limit = Cycles::max());
    // Runs until the next instruction is at one of the addresses (the
    // instruction at the PC when called runs first), a fault or the limit.
    RunResult runUntil(const std::vector<std::uint32_t> &addresses, Cycles limit = Cycles::max());
    // Runs one instruction, or enters the exception due before it.
    RunResult step();
    // A debugger's step: runs one instruction of the code at the PC; an
    // interrupt taken before it runs its handler in full first (unless a
    // breakpoint or watchpoint in the handler stops it there).
    RunResult stepOverInterrupts();
    // Asks a running machine to stop where it next looks at the board (at
    // the latest at the next scheduled event or virtual millisecond); safe
    // from another thread or a signal handler.
    void requestStop() { stopRequested_.store(true); }
    // Asked at the same points, on the machine's thread: true stops the run
    // as requestStop does (a debugger's interrupt).
    std::function<bool()> haltRequested;

    // Debugging. Breakpoints stop every run (run, runUntil, the steps)
    // before the instruction at their address, except the one the run
    // resumes at; a watchpoint stops it before the instruction after the
    // one that made a watched access. No debugging stop falls inside an IT
    // block: a step there runs to the block's end, and a breakpoint inside
    // one is not seen. Busy waits that a debugger would see run for real:
    // while stepping, with a breakpoint in their code, or with a watch on
    // a word they read or count down. None of this costs anything while no
    // breakpoint, watchpoint or step is set.
    void setBreakpoint(std::uint32_t address, bool present);
    // Throws std::runtime_error when the engine cannot watch the range.
    void setWatchpoint(std::uint32_t address, std::uint32_t length, bool reads, bool writes, bool present);
    // A watched range and the engine hook that sees its accesses.
    struct Watch {
        Machine *machine;
        std::uint32_t address;
        std::uint32_t length;
        bool reads;
        bool writes;
        std::size_t hook;  // the engine's handle
    };

    // What a debugger can change while the core is halted: the core's
    // registers in every mode and RAM, kept to go back to (so that each
    // input of a fuzzer starts from one state).
    class Checkpoint {
    public:
        Checkpoint(const Checkpoint &) = delete;
        Checkpoint &operator=(const Checkpoint &) = delete;

    private:
        friend class Machine;
        explicit Checkpoint(Machine &machine);
        Engine::Registers registers_;
        std::vector<std::uint8_t> ram_;
        std::uint64_t runs_;
        std::optional<std::uint32_t> sleepingAt_;
        std::optional<std::string> fault_;
        bool flashWritten_;
    };
    std::unique_ptr<Checkpoint> checkpoint();
    // Back to the checkpoint; false, with nothing changed, once the core
    // has run since (time, the board and the device have moved on: only a
    // new machine on a new board goes back then) or flash was written
    // (it is not kept). Breakpoints and watchpoints are the caller's to
    // take out.
    bool restore(const Checkpoint &checkpoint);

    Cycles cycles() const { return cycles_; }
    // The part of cycles() added in bulk instead of run: busy-wait passes,
    // idle loops and sleep in WFI up to the next event.
    Cycles cyclesAccounted() const { return accounted_; }
    const CycleModel &cycleModel() const { return config_.cycleModel; }

    // A core register by its Unicorn number (UC_ARM_REG_*). Writing the PC
    // ends a wait in WFI; its bit 0 sets the state (Thumb or ARM). A write
    // the engine refuses (a CPSR with a mode the core does not have) is a
    // fault of the run.
    std::uint32_t reg(int ucRegister) const { return engine_->reg(ucRegister); }
    bool setReg(int ucRegister, std::uint32_t value);
    // Whether a debugger may give the core this CPSR and PC: a mode the
    // core has, with J, the IT bits, the reserved bits 20-23 and E as they
    // are now (the core has no Jazelle state, its IT state follows the
    // code, and the part enters every exception with big-endian data), and
    // in ARM state (T clear) a word-aligned PC. The flags, GE, the masks
    // and T are free.
    bool takesState(std::uint32_t cpsr, std::uint32_t pc) const;
    // A big-endian word of flash or RAM.
    std::optional<std::uint32_t> word(std::uint32_t address) const { return memory_->word(address); }
    std::optional<std::string> readMemory(std::uint32_t address, std::uint32_t length) const
    {
        return memory_->bytes(address, length);
    }
    // Writes flash or RAM (flash as a debugger would, code included);
    // false outside them.
    bool writeMemory(std::uint32_t address, const std::string &bytes);

    // Starts recording the calls of a function symbol; false when the image
    // has none of that name.
    bool probe(const std::string &function);
    const std::vector<Call> &calls(const std::string &function) const { return probes_.calls(function); }

    // The countdown loops found in the busy-wait routines, by routine name.
    std::optional<CountdownLoop> countdownLoop(const std::string &routine) const;
    const std::vector<PollLoop> &pollLoops() const { return waits_.polls(); }
    std::uint64_t passesSkipped() const { return waits_.countdownPasses(); }
    std::uint64_t pollPassesSkipped() const { return waits_.pollPasses(); }
    Cycles pollCyclesSkipped() const { return waits_.pollCycles(); }

    // Sees every piece of console text, before the board prints it.
    std::function<void(const char *text, std::size_t length)> onConsole;

    // Callbacks of the engine (public for the C trampolines only).
    void onCode(std::uint32_t address, std::uint32_t size);
    void onInterrupt(std::uint32_t number);
    bool onInvalidAccess(int type, std::uint64_t address, int size);
    void onWatchedAccess(const Watch &watch, bool write, std::uint64_t address, int size);

private:
    using Slot = DecodeCache::Slot;
    // What the run loop does at an address before the instruction there
    // runs; every address with a mark takes the slow path.
    struct Mark {
        int parkingLoop = -1;         // the parking loop of exception n (kParkableVectors)
        int countdownHead = -1;       // the head of countdown loop n
        int countdownEntry = -1;      // the entry of the busy-wait routine whose countdown loop n it arms
        int pollHead = -1;            // the head of polling loop n
        int probedEntry = -1;         // the entry of probed function n
        bool receptionEntry = false;  // the entry of the routine that arms a reception
        bool breakpoint = false;

        bool empty() const
        {
            return parkingLoop < 0 && countdownHead < 0 && countdownEntry < 0 && pollHead < 0 && probedEntry < 0 &&
                   !receptionEntry && !breakpoint;
        }
    };
    enum class Exception { Irq, Fiq, Svc };

    // machine_wiring.cpp: the marks of the image's addresses.
    // The Mark at address, made if need be.
    Mark &mark(std::uint32_t address);
    // Forgets the Mark at address when nothing is left in it: the
    // instruction there takes the fast path again.
    void unmarkIfEmpty(std::uint32_t address);
    void markParkingLoops();
    void markBusyWaits();

    // run_loop.cpp: the engine runs the core; each instruction adds its
    // cycles, and marked addresses and due checks take the slow path.
    RunResult runCore(Cycles limit);
    RunResult result() const;
    bool slowPath(std::uint32_t address, Slot slot, bool inIt);
    bool stopBefore(std::uint32_t address);
    void flagsChanged();

    // time_sync.cpp: the board kept up with the core's cycles, the stops
    // of the run and the no-progress watchdog, sleep in WFI.
    void syncBoard();
    // The board's run is stopping: the core stops before its next instruction.
    void endIfBoardStopped();
    // The checks between two instructions, due at checkAt_: the board up
    // to now, the stops of the run, a pending interrupt taken. True when
    // the instruction at address must not run now.
    bool checkBoundary(std::uint32_t address, bool inIt);
    // The no-progress limit: the first cycle at which the run stops for
    // having printed nothing.
    Cycles quietDeadline() const;
    Cycles skipLimit() const;
    Cycles skipLimit(Cycles quietDeadline) const;
    // Sleeps in the WFI at wfiAt until an interrupt request is pending;
    // false when the run stops instead.
    bool sleepInWfi(std::uint32_t wfiAt);
    bool beforeAccess() override;

    // exception_entry.cpp
    // Enters the IRQ or FIQ exception for a pending request that CPSR
    // unmasks; true when it did.
    bool takeInterrupt(std::uint32_t address, bool inIt);
    void enterException(Exception kind, std::uint32_t returnAddress, std::uint32_t cpsr);

    // busy_wait_skipping.cpp: waits accounted in bulk instead of run.
    // At a mark of a countdown or polling loop's head: true when the
    // instruction at address must not run now.
    bool skipBusyWait(const Mark &m, std::uint32_t address, bool inIt);
    // Passes of a busy-wait loop accounted at once: true when the check
    // they bring due says the instruction at address must not run now.
    bool accountPasses(Cycles passes, std::uint32_t address, bool inIt);
    bool skipIdleLoop(Slot slot);
    WaitContext waitContext() const;

    // faults.cpp: the run's faults and their texts.
    void fault(const std::string &message) override;
    void accessFault(const std::string &message) override;
    void faultParked(int which, std::uint32_t address);
    RunResult engineStopped(int error, std::uint32_t at, bool thumb) const;

    // supervisor_calls.cpp: semihosting and the console.
    void consoleWrite(const std::string &text);

    // debugging.cpp
    bool debugStop(std::uint32_t address, bool inIt);
    bool debuggerSees(std::uint32_t first, std::uint32_t end) const;
    bool watched(std::uint32_t address, std::uint32_t length) const;
    bool countdownSeen(std::size_t n) const;
    bool pollSeen(std::size_t n) const;

    std::string where(std::uint32_t address) const { return image_.describe(address); }

    sim::Board &board_;
    const ElfImage &image_;
    MachineConfig config_;
    std::unique_ptr<GuestMemory> memory_;
    std::unique_ptr<Engine> engine_;
    DecodeCache code_;
    std::unordered_map<std::uint32_t, Mark> marks_;

    SystemModule system_;
    VectorRam vectorRam_;
    InterruptController vim_;
    SerialModule sci_;
    GpioModule gio_;
    TimerModule rti_;
    std::unique_ptr<PeripheralBus> bus_;
    Semihosting semihosting_;
    BusyWaits waits_;
    Probes probes_;

    Cycles cycles_;
    Cycles accounted_;
    Cycles checkAt_;  // checkBoundary at the first instruction at or after this cycle
    Cycles stopCycles_ = Cycles::max();
    std::uint32_t nextPc_ = 0;  // the instruction after the last one run
    std::uint32_t pc_ = 0;      // the instruction running (or last run)
    std::uint32_t prevPc_ = 0;
    unsigned itLeft_ = 0;  // instructions left in the current IT block
    bool stopping_ = false;
    std::optional<RunResult::Reason> stopReason_;
    std::optional<std::uint32_t> sleepingAt_;  // in WFI: its address
    std::optional<std::string> fault_;
    std::optional<std::pair<Exception, std::uint32_t>> lastException_;  // kind, PC it was taken at
    sim::Nanos lastOutput_{};
    int armedCountdown_ = -1;                 // the countdown loop the last busy-wait routine entered arms
    std::uint64_t stepsLeft_ = 0;             // 0: not stepping
    std::uint32_t resumeAt_ = Probes::kNone;  // a breakpoint not to stop at again when resuming there
    // Debugging: the breakpoints set, runUntil's addresses while it runs,
    // the watches, a watched access by the instruction that ran last, and
    // while a step runs an interrupt's handler, where and in which mode
    // the step goes on.
    std::set<std::uint32_t> breakpoints_;
    std::vector<std::uint32_t> runTo_;
    std::vector<std::unique_ptr<Watch>> watches_;
    std::optional<RunResult> watchHit_;
    bool overInterrupts_ = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> stepReturn_;  // address, mode
    CompletionFlags flags_;
    std::atomic<bool> stopRequested_{false};
    std::uint64_t runs_ = 0;  // runs begun, for restore
    bool flashWritten_ = false;
};

}  // namespace emu
