/*
 * Runs ARM firmware on the Unicorn engine in step with a simulated board, by counting cycles. go()
 * starts the engine, whose code hook calls onCode() before an instruction; that adds its cost and
 * turns to slowPath() when wake_ is reached or the address is marked. There service() brings the
 * board up to the cycle count, checks the run's limits and enters interrupts. Setting wake_ to
 * zero asks for that before the next instruction. Stops and faults are left in stopReason_ and
 * fault_ with stopping_ set, and result() words them for the caller.
 */
#include "emu/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "emu/arm_decode.h"
#include "emu/memory_map.h"
#include "sim/fatal_signal.h"

namespace emu {

namespace {

constexpr std::uint32_t kCpsrItAndJ = 0x0700FC00U;  // IT[1:0], J, IT[7:2]
// What a debugger's write of CPSR leaves as it is (Machine::takesState).
constexpr std::uint32_t kCpsrFixed = kCpsrItAndJ | 0x00F00000U | kCpsrE;
constexpr std::uint32_t kModeFiq = 0x11;
constexpr std::uint32_t kModeIrq = 0x12;
constexpr std::uint32_t kModeSvc = 0x13;

// Address uc_emu_start is told to stop at: odd, so never an instruction.
constexpr std::uint64_t kNoExit = 0xFFFFFFFFU;

// Slot flags.
constexpr std::uint8_t kSlotSpecial = 1U << 0;
constexpr std::uint8_t kSlotSelfBranch = 1U << 1;
// Either flag sends an instruction through slowPath() even before wake_ is reached.
constexpr std::uint8_t kSlotSlow = kSlotSpecial | kSlotSelfBranch;
constexpr unsigned kSlotItShift = 4;  // IT block length in bits 4-6
// An IT block covers one to four instructions, so three bits are enough; a length of 3 is stored
// as 0x30.
constexpr std::uint8_t kSlotItMask = 7U << kSlotItShift;
// The flags decoding gives; the others (kSlotSpecial) are the machine's.
constexpr std::uint8_t kSlotDecoded = kSlotSelfBranch | kSlotItMask;

// The exceptions whose vectors usually lead to a parking loop.
struct VectorInfo {
    std::uint32_t vector;
    const char *name;
};
// The position in this table is what Special::park holds and parked() looks up.
constexpr std::array<VectorInfo, 6> kParkableVectors{{
    {0x04, "undefined-instruction"},
    {0x08, "supervisor-call"},
    {0x0C, "prefetch-abort"},
    {0x10, "data-abort"},
    {0x14, "reserved-vector"},
    {0x1C, "FIQ"},
}};
constexpr std::uint32_t kVectorIrq = 0x18;
constexpr std::uint32_t kVectorFiq = 0x1C;
constexpr std::uint32_t kVectorSvc = 0x08;
constexpr std::uint32_t kVectorTableEnd = 0x20;

constexpr std::uint32_t kExcpSwi = 2;  // Unicorn's number for SVC

// Prints without needless digits: 10000000000 ns gives "10 s" and 1500000000 ns gives "1.5 s".
std::string seconds(sim::Nanos t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(t) / 1e9);
    return buf;
}

// The engine's lasting hooks report to the machine that owns it now.
Machine *self(void *user) { return static_cast<Machine *>(static_cast<Engine *>(user)->owner()); }

// The engine's callbacks. Nothing may be thrown through the engine: the
// machine's handlers turn every problem into a fault of the run.
void codeHook(uc_engine *, std::uint64_t address, std::uint32_t size, void *user)
{
    self(user)->onCode(static_cast<std::uint32_t>(address), size);
}

void interruptHook(uc_engine *, std::uint32_t number, void *user) { self(user)->onInterrupt(number); }

bool invalidAccessHook(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *user)
{
    return self(user)->onInvalidAccess(static_cast<int>(type), address, size);
}

// A new memory with image loaded, or an earlier machine's loaded again.
std::unique_ptr<GuestMemory> memoryFor(const ElfImage &image, std::unique_ptr<GuestMemory> memory)
{
    if (!memory) {
        return std::make_unique<GuestMemory>(image);
    }
    // load() fills both buffers anew, so nothing of the last run remains, while the buffers stay
    // where an engine has them mapped.
    memory->load(image);
    return memory;
}

// A new engine over memory, or an earlier machine's reset onto it.
std::unique_ptr<Engine> engineOn(GuestMemory &memory, std::unique_ptr<Engine> engine, bool flashUnchanged)
{
    if (!engine) {
        return std::make_unique<Engine>(memory);
    }
    engine->reuse(memory, flashUnchanged);
    return engine;
}

}  // namespace

Machine::Machine(sim::Board &board, const ElfImage &image, const sim::Application &application, MachineConfig config)
    : Machine(board, image, application, Parts{}, config)
{
}

// The engine maps the buffers of memory_, so the memory must be loaded before the engine is made
// or reset. Reused parts with flashWritten false let the engine keep its translated flash code, so
// they must come from a machine that ran the same image.
Machine::Machine(sim::Board &board, const ElfImage &image, const sim::Application &application, Parts parts,
                 MachineConfig config)
    : board_(board),
      image_(image),
      config_(config),
      memory_(memoryFor(image, std::move(parts.memory))),
      engine_(engineOn(*memory_, std::move(parts.engine), !parts.flashWritten)),
      slots_(kFlashSize / 2, Slot{}),
      vim_(vectorRam_),
      sci_(board.uart(), board.link(), system_, *this),
      gio_(board.portA()),
      rti_(board.rti(), system_, *this),
      semihosting_(*memory_, [this](const std::string &text) { consoleWrite(text); }),
      waits_(
          image, *memory_, application.busyWaitRoutines,
          [this](std::uint32_t a, bool thumb) {
              Slot &s = flashSlot(a);
              // A cost of 0 means that the slot is not decoded yet. The waits share these slots
              // with onCode(), so a pass accounted costs what a pass run would.
              if (s.cycles == 0) {
                  decodeFlashSlot(s, a, thumb);
              }
              return Cycles{s.cycles};
          },
          config_.cycleModel)
{
    PeripheralBus::Client &client = *this;
    bus_ = std::make_unique<PeripheralBus>(*engine_, client,
                                           std::map<Block, RegisterBlock *>{{Block::Gpio, &gio_},
                                                                            {Block::Serial, &sci_},
                                                                            {Block::VectorRam, &vectorRam_},
                                                                            {Block::Timer, &rti_},
                                                                            {Block::InterruptController, &vim_},
                                                                            {Block::System, &system_}});
    sci_.requests.connect(vim_, mapEntry(Block::Serial).requests);
    rti_.requests.connect(vim_, mapEntry(Block::Timer).requests);

    engine_->setOwner(this);
    // An engine taken over from an earlier machine has them already. A second code hook would call
    // onCode() twice for an instruction and count its cycles twice.
    if (!engine_->hasLastingHooks()) {
        engine_->lastingHook(UC_HOOK_CODE, reinterpret_cast<void *>(&codeHook));
        engine_->lastingHook(UC_HOOK_INTR, reinterpret_cast<void *>(&interruptHook));
        engine_->lastingHook(UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&invalidAccessHook));
    }

    // The completion flags: words of RAM whose changes the waveform shows.
    // A flag the image does not have reads as 0.
    for (const sim::CompletionFlag &flag : application.flags) {
        auto sym = image.symbol(flag.symbol);
        bool usable = sym && !sym->function && inRam(sym->address, 4) && (sym->address & 3U) == 0;
        // An unusable flag still takes its place in the list, because flagsChanged() passes the
        // position on to the board.
        flags_.push_back(usable ? Flag{sym->address, memory_->ram() + (sym->address - kRamBase), 0}
                                : Flag{0, nullptr, 0});
    }

    // The routine that arms receptions: each call is published, with the
    // length it is given. An image without it arms nothing the board sees.
    if (auto sym = image.symbol(application.receptionRoutine); sym && sym->function) {
        special(sym->address).reception = true;
    }

    findParkingLoops();
    markBusyWaits();

    // Both callbacks hold this, so the destructor must take them back. Setting wake_ to zero makes
    // the core look for the new request before its next instruction.
    board_.uart().onRxReady = [this] {
        sci_.received();
        wake_ = Cycles{};
    };
    board_.rti().onCompareIrq = [this](int) {
        rti_.updateRequests();
        wake_ = Cycles{};
    };
}

// Takes the memory and the engine out of a finished machine for the next one. The old machine is
// destroyed here, before a new one can exist on the board; later, its destructor would clear the
// new machine's callbacks.
Machine::Parts Machine::partsOf(std::unique_ptr<Machine> machine)
{
    Parts parts{std::move(machine->memory_), std::move(machine->engine_), machine->flashWritten_};
    parts.engine->setOwner(nullptr);
    machine.reset();
    return parts;
}

// The board is only referred to and may live on, so it must not keep callbacks into this machine.
Machine::~Machine()
{
    board_.uart().onRxReady = nullptr;
    board_.rti().onCompareIrq = nullptr;
}

bool Machine::setReg(int ucRegister, std::uint32_t value)
{
    if (!engine_->setReg(ucRegister, value)) {
        fault("cannot write a core register");
        return false;
    }
    if (ucRegister == UC_ARM_REG_PC) {
        sleepingAt_.reset();  // no longer in WFI
    }
    return true;
}

// Tells whether a debugger may set this pair. The exclusive-or leaves the bits that would change,
// and none of them may be in kCpsrFixed. In ARM state the PC must be a multiple of 4, so 0x102 is
// refused there but taken with the T bit set.
bool Machine::takesState(std::uint32_t cpsr, std::uint32_t pc) const
{
    bool aligned = (cpsr & kCpsrT) != 0 || (pc & 3U) == 0;
    return Engine::modeExists(cpsr) && ((cpsr ^ engine_->reg(UC_ARM_REG_CPSR)) & kCpsrFixed) == 0 && aligned;
}

// Writes into the host buffers directly, so flash can be changed although the guest may not write
// it. A range that is not wholly in RAM or wholly in flash is refused and nothing is written.
bool Machine::writeMemory(std::uint32_t address, const std::string &bytes)
{
    auto length = static_cast<std::uint32_t>(bytes.size());
    if (inRam(address, length)) {
        std::memcpy(memory_->ram() + (address - kRamBase), bytes.data(), length);
        // Code run from RAM is translated again.
        uc_ctl_remove_cache(engine_->get(), address, std::uint64_t{address} + length);
        return true;
    }
    if (!inFlash(address, length)) {
        return false;
    }
    std::memcpy(memory_->flash() + (address - kFlashBase), bytes.data(), length);
    // Remembered for partsOf(), so that the next machine's engine translates flash again.
    flashWritten_ = true;
    // New code: decoded again, and translated again by the engine.
    for (std::uint32_t a = address & ~1U; a < address + length; a += 2) {
        flashSlot(a).cycles = 0;
    }
    uc_ctl_remove_cache(engine_->get(), address, std::uint64_t{address} + length);
    return true;
}

// The first message stays, as later ones may be its results. Callers in a hook must return after
// this: uc_emu_stop() only asks, and stopping_ keeps the other handlers quiet until the engine has
// stopped.
void Machine::fault(const std::string &message)
{
    if (!fault_) {
        fault_ = message;
    }
    stopping_ = true;
    uc_emu_stop(engine_->get());
}

// Holds the registers, RAM, the WFI state and the fault. The board and the cycle count are not
// kept, so runs_ is noted for restore() to tell whether they have moved on.
Machine::Checkpoint::Checkpoint(Machine &machine)
    : registers_(machine.engine_->get()),
      ram_(machine.memory_->ram(), machine.memory_->ram() + kRamSize),
      runs_(machine.runs_),
      sleepingAt_(machine.sleepingAt_),
      fault_(machine.fault_),
      flashWritten_(machine.flashWritten_)
{
    // The initialiser only allocated the registers' store; this fills it.
    machine.engine_->save(registers_);
}

std::unique_ptr<Machine::Checkpoint> Machine::checkpoint()
{
    return std::unique_ptr<Checkpoint>(new Checkpoint(*this));
}

// Undoes changes made while the core stood still. If go() was called since, the answer is false
// and nothing changes, because the board cannot be taken back with the core.
bool Machine::restore(const Checkpoint &checkpoint)
{
    if (checkpoint.runs_ != runs_ || checkpoint.flashWritten_ != flashWritten_) {
        return false;
    }
    engine_->restore(checkpoint.registers_);
    std::memcpy(memory_->ram(), checkpoint.ram_.data(), kRamSize);
    // The RAM put back may hold other code than the engine has translated.
    uc_ctl_remove_cache(engine_->get(), kRamBase, std::uint64_t{kRamBase} + kRamSize);
    sleepingAt_ = checkpoint.sleepingAt_;
    fault_ = checkpoint.fault_;
    return true;
}

// Finds or makes the entry for an address. The slot's flag lets onCode() pass unmarked flash
// addresses without searching the map; code in RAM has no slot, so slotFor() looks it up.
Machine::Special &Machine::special(std::uint32_t address)
{
    if (inFlash(address, 2)) {
        flashSlot(address).flags |= kSlotSpecial;
    }
    return specials_[address];
}

// Removes an entry once nothing uses it. Entry and flag must go together: slowPath() reads a
// flagged address with specials_.at(), which throws if there is no entry.
void Machine::releaseSpecial(std::uint32_t address)
{
    auto it = specials_.find(address);
    if (it == specials_.end() || !it->second.empty()) {
        return;
    }
    specials_.erase(it);
    if (inFlash(address, 2)) {
        flashSlot(address).flags &= static_cast<std::uint8_t>(~kSlotSpecial);
    }
}

std::optional<CountdownLoop> Machine::countdownLoop(const std::string &routine) const
{
    for (const auto &c : waits_.countdowns()) {
        if (c.routine == routine) {
            return c.loop;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Decoding and the cycle model

Machine::Slot Machine::decode(std::uint32_t address, bool thumb) const
{
    // Stays at its default class if an ARM address lies outside memory; for Thumb, a missing
    // halfword is read as 0.
    InsnClass c;
    if (thumb) {
        std::uint16_t first = memory_->halfword(address).value_or(0);
        c = classifyThumb(first, isThumb32(first) ? memory_->halfword(address + 2).value_or(0) : 0);
    } else if (auto code = memory_->word(address)) {
        c = classifyArm(*code);
    }
    Slot s;
    // The cost must come out between 1 and 255: the field is one byte, and 0 stands for a slot not
    // yet decoded.
    s.cycles = static_cast<std::uint8_t>(config_.cycleModel.instruction(c).count());
    s.flags = static_cast<std::uint8_t>((c.itLength << kSlotItShift) | (c.selfBranch ? kSlotSelfBranch : 0));
    return s;
}

void Machine::decodeFlashSlot(Slot &s, std::uint32_t address, bool thumb) const
{
    // Decoded again after new code was written: the old instruction's
    // flags go.
    Slot d = decode(address, thumb);
    s.cycles = d.cycles;
    // kSlotSpecial survives because it belongs to the address, not to the instruction there.
    s.flags = static_cast<std::uint8_t>((s.flags & ~kSlotDecoded) | d.flags);
}

Machine::Slot Machine::slotFor(std::uint32_t address, std::uint32_t size)
{
    if (inFlash(address, size)) {
        // The engine is asked for the Thumb state only when the slot is
        // decoded.
        Slot &s = flashSlot(address);
        if (s.cycles == 0) {
            // Two bytes can only be Thumb; four may be ARM or a wide Thumb instruction, and then
            // the engine has to be asked.
            decodeFlashSlot(s, address, size == 2 || engine_->thumb());
        }
        return s;
    }
    // Code outside flash (RAM) may change: decoded every time.
    Slot s = decode(address, size == 2 || engine_->thumb());
    if (specials_.count(address) != 0) {
        s.flags |= kSlotSpecial;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Running

RunResult Machine::run(Cycles limit) { return go(limit); }

// Runs until one of the addresses is reached, by placing breakpoints for the length of this call.
// Bit 0 is cleared because a function's address may carry the Thumb mark.
RunResult Machine::runUntil(const std::vector<std::uint32_t> &addresses, Cycles limit)
{
    for (std::uint32_t a : addresses) {
        runTo_.push_back(a & ~1U);
        special(a & ~1U).breakpoint = true;
    }
    RunResult r = go(limit);
    for (std::uint32_t a : runTo_) {
        // A debugger's own breakpoint at the same address stays set. An address given twice does
        // no harm: the second pass makes an empty entry and releases it again.
        special(a).breakpoint = breakpoints_.count(a) != 0;
        releaseSpecial(a);
    }
    runTo_.clear();
    return r;
}

// stepsLeft_ is 1 while the step has still to happen, 2 once it has and the core must stop before
// the next instruction, and 0 when not stepping.
RunResult Machine::step()
{
    stepsLeft_ = 1;
    stepReturn_.reset();
    RunResult r = go(Cycles::max());
    stepsLeft_ = 0;
    stepReturn_.reset();
    return r;
}

RunResult Machine::stepOverInterrupts()
{
    overInterrupts_ = true;
    RunResult r = step();
    overInterrupts_ = false;
    return r;
}

// A fault outranks any stop, even one found in the same run. A watchpoint returns the hit as it
// was recorded, with its own text.
RunResult Machine::result() const
{
    if (fault_) {
        return {RunResult::Reason::Fault, *fault_};
    }
    if (stopReason_ == RunResult::Reason::Watchpoint && watchHit_) {
        return *watchHit_;
    }
    return {stopReason_.value_or(RunResult::Reason::CycleLimit), ""};
}

// Starts the engine again and again until something ends the run. One start lasts until a handler
// stops it, an error occurs or the core executes WFI; after WFI the loop goes round once a request
// is pending.
RunResult Machine::go(Cycles limit)
{
    runs_++;
    stopCycles_ = limit;
    // Makes the first instruction pass through service(), so limits and requests that came between
    // runs are seen at once.
    wake_ = Cycles{};
    stopping_ = false;
    if (stopReason_ == RunResult::Reason::Watchpoint) {
        watchHit_.reset();  // reported; one the last run ended before reporting stops this one at once
    }
    stopReason_.reset();
    // A breakpoint at the address where the run begins is passed over once; otherwise the core
    // could not leave a breakpoint it stopped at.
    resumeAt_ = engine_->reg(UC_ARM_REG_PC);
    // A run that stopped in WFI goes on waiting before an instruction may run.
    if (sleepingAt_ && !idle(*sleepingAt_)) {
        return result();  // stopped again while still waiting in WFI
    }
    while (true) {
        stopping_ = false;
        stopReason_.reset();
        std::uint32_t pc = engine_->reg(UC_ARM_REG_PC);
        bool thumb = engine_->thumb();
        uc_err err = UC_ERR_OK;
        {
            sim::FatalContext doing("the emulator's engine ran the core");
            // Bit 0 of the start address tells Unicorn to begin in Thumb state.
            err = uc_emu_start(engine_->get(), pc | (thumb ? 1U : 0U), kNoExit, 0, 0);
        }
        // Tested before err, since a handler's own reason says more than the engine's error for
        // the same event.
        if (fault_ || stopReason_) {
            return result();
        }
        std::uint32_t at = engine_->reg(UC_ARM_REG_PC);
        thumb = engine_->thumb();
        if (err == UC_ERR_INSN_INVALID) {
            std::string bits;
            if (auto h = memory_->halfword(at); thumb && h) {
                bits = hexShort(*h);
            } else if (auto w = memory_->word(at); !thumb && w) {
                bits = hex32(*w);
            }
            return {RunResult::Reason::Fault, std::string("invalid instruction ") + (bits.empty() ? "" : bits + " ") +
                                                  "at PC " + where(at) + (thumb ? " (Thumb)" : " (ARM)")};
        }
        if (err != UC_ERR_OK) {
            return {RunResult::Reason::Fault, std::string(uc_strerror(err)) + " at PC " + where(at)};
        }
        // The engine stops by itself after WFI: the core sleeps until an
        // interrupt request is pending.
        std::uint32_t wfiAt = at - (thumb ? 2 : 4);
        bool wfi = thumb ? memory_->halfword(wfiAt) == std::optional<std::uint16_t>(0xBF30U)
                         : memory_->word(wfiAt) == std::optional<std::uint32_t>(0xE320F003U);
        if (!wfi) {
            return {RunResult::Reason::Fault, "the emulator stopped for no known reason at PC " + where(at)};
        }
        if (!idle(wfiAt)) {
            return result();
        }
        if (stepsLeft_ > 0) {
            return {RunResult::Reason::Stepped, ""};  // the WFI was the step
        }
    }
}

// Stops the engine before the instruction at address; a later run resumes
// there without counting a branch to it again.
bool Machine::stopBefore(std::uint32_t address)
{
    stopping_ = true;
    nextPc_ = address;
    uc_emu_stop(engine_->get());
    return true;
}

void Machine::onCode(std::uint32_t address, std::uint32_t size)
{
    // The engine may still call in after a stop was asked for; such an instruction must not be
    // counted.
    if (stopping_) {
        return;
    }
    try {
        // A store of the last instruction to a completion flag: the
        // waveform shows it at the cycle that instruction ended.
        for (Flag &f : flags_) {
            std::uint32_t raw = 0;
            if (f.word != nullptr) {
                std::memcpy(&raw, f.word, 4);
            }
            // The raw copies are in host order and serve only to notice a change; flagsChanged()
            // reads the real value. One difference is enough to leave the loop, since that method
            // brings the flags up to date together.
            if (raw != f.raw) {
                flagsChanged();
                break;
            }
        }
        Slot slot = slotFor(address, size);
        // The address is not where the last instruction ended, so a branch was taken. After a
        // 4-byte instruction at 0x100, nextPc_ is 0x104, and arriving at 0x200 costs the extra
        // cycles.
        if (address != nextPc_) {
            cycles_ += config_.cycleModel.takenBranch();
        }
        bool inIt = itLeft_ > 0;
        if (cycles_ >= wake_ || (slot.flags & kSlotSlow) != 0 || address == probes_.returnAddress()) {
            // Left before the instruction's own cycles are added, so one that is held back is
            // charged when it really runs.
            if (slowPath(address, slot, inIt)) {
                return;  // the instruction does not run now
            }
        }
        cycles_ += Cycles{slot.cycles};
        // Counted down before a new length is taken, because the IT instruction is not part of its
        // own block: after an IT for two, the next two instructions see inIt.
        if (inIt) {
            itLeft_--;
        }
        if ((slot.flags & kSlotItMask) != 0) {
            itLeft_ = (slot.flags & kSlotItMask) >> kSlotItShift;
        }
        prevPc_ = pc_;
        pc_ = address;
        nextPc_ = address + size;
        // The breakpoint passed at the start counts again from now on, so a loop that comes back
        // to it stops.
        resumeAt_ = Probes::kNone;
        if (stepsLeft_ > 0) {
            // While an interrupt handler runs during a step over interrupts, its instructions are
            // not the step.
            if (!stepReturn_) {
                stepsLeft_ = 2;  // one ran: stop before the next
            }
            wake_ = Cycles{};
        }
    } catch (const std::exception &e) {
        fault(std::string("internal error: ") + e.what());
    }
}

// Brings the board up to the present cycle first, so the change is shown at the right time. If the
// board ends the run there, the raw copies stay old and the change is found again when the run
// goes on.
void Machine::flagsChanged()
{
    syncBoard();
    if (stopping_) {
        return;
    }
    for (std::size_t i = 0; i < flags_.size(); i++) {
        Flag &f = flags_[i];
        if (f.word != nullptr) {
            std::memcpy(&f.raw, f.word, 4);
            board_.setFlag(i, static_cast<int>(memory_->word(f.address).value_or(0)));
        }
    }
}

// Deals with whatever may be due before an instruction, in a fixed order: the debugger's stop, the
// board and interrupts, then the marks of the address. True means that the instruction does not
// run now.
bool Machine::slowPath(std::uint32_t address, Slot slot, bool inIt)
{
    if ((stepsLeft_ > 1 || stepReturn_ || watchHit_) && debugStop(address, inIt)) {
        return true;
    }
    if (cycles_ >= wake_ && service(address, inIt)) {
        return true;
    }
    if (address == probes_.returnAddress()) {
        probes_.reached(cycles_, engine_->reg(UC_ARM_REG_SP));
    }
    if ((slot.flags & kSlotSpecial) != 0) {
        const Special s = specials_.at(address);
        // A stop inside an IT block is avoided here as it is for interrupts, and resumeAt_ lets a
        // run leave its own starting point.
        if (s.breakpoint && address != resumeAt_ && !inIt) {
            stopReason_ = RunResult::Reason::Breakpoint;
            return stopBefore(address);
        }
        if (s.park >= 0) {
            parked(s.park, address);
            return true;
        }
        if (s.arms >= 0) {
            // Remembers that the routine was entered at its start. The countdown below is
            // accounted only for the routine armed last, so a loop reached in another way runs
            // pass by pass.
            armedLoop_ = s.arms;
        }
        if (s.reception) {
            syncBoard();
            if (stopping_) {
                return true;
            }
            board_.bus().publish(sim::ReceptionArmed{board_.scheduler().now(), engine_->reg(UC_ARM_REG_R1)});
        }
        if (s.probe >= 0) {
            probes_.entered(static_cast<std::size_t>(s.probe), cycles_, engine_->reg(UC_ARM_REG_R0),
                            engine_->reg(UC_ARM_REG_R1), engine_->reg(UC_ARM_REG_LR), engine_->reg(UC_ARM_REG_SP));
        }
        // wake_ 0 here: a masked interrupt is pending, and the loop runs as
        // it is.
        if (s.countdown >= 0 && s.countdown == armedLoop_ && config_.skipDelays && wake_ != Cycles{} &&
            !countdownSeen(static_cast<std::size_t>(s.countdown))) {
            // Asks how many cycles of the loop can be accounted without running them. They go into
            // cycles_ as time and into accounted_ as time that was not emulated.
            Cycles passes = waits_.accountCountdown(static_cast<std::size_t>(s.countdown), waitContext());
            cycles_ += passes;
            accounted_ += passes;
            // The jump may have reached wake_, and the event due there must be handled before this
            // instruction, not one later.
            if (passes != Cycles{} && cycles_ >= wake_ && service(address, inIt)) {
                return true;
            }
        }
        if (s.poll >= 0 && config_.skipPolls && wake_ != Cycles{} && !pollSeen(static_cast<std::size_t>(s.poll))) {
            // Works as for the countdown but needs no arming: the polled word is read through
            // waitContext(), and the loop runs as it is if that word cannot be given.
            Cycles passes = waits_.accountPoll(static_cast<std::size_t>(s.poll), waitContext());
            cycles_ += passes;
            accounted_ += passes;
            if (passes != Cycles{} && cycles_ >= wake_ && service(address, inIt)) {
                return true;
            }
        }
    }
    if ((slot.flags & kSlotSelfBranch) != 0 && pc_ == address && config_.skipPolls &&
        !debuggerSees(address, address + 1) && skipIdleLoop(slot) && cycles_ >= wake_ && service(address, inIt)) {
        return true;
    }
    if (watchHit_) {
        wake_ = Cycles{};  // stop after the IT block it came in
    }
    return false;
}

// Runs the board's events up to the time of cycles_. They may raise requests or end the run, so
// callers test stopping_ before they let the core go on.
void Machine::syncBoard()
{
    board_.scheduler().runUntil(config_.cycleModel.timeAt(cycles_));
    endIfBoardStopped();
}

// The board's run is stopping: the core stops before its next instruction.
void Machine::endIfBoardStopped()
{
    if (board_.stopping() && !stopping_) {
        stopReason_ = RunResult::Reason::Ended;
        stopping_ = true;
        uc_emu_stop(engine_->get());
    }
}

Cycles Machine::quietDeadline() const
{
    // A program waiting for a timer compare makes progress when it comes:
    // the quiet time counts from the last output, or from the last or the
    // pending event of a compare whose interrupt is enabled, whichever is
    // latest. (A response wait lasts until its compare event, and its limit
    // may grow with every timeout.)
    const sim::RtiModel &rti = board_.rti();
    sim::Nanos from = lastOutput_;
    for (int n = 0; n < 4; n++) {
        if (((rti.intEnabled() >> n) & 1U) == 0) {
            continue;
        }
        // The last and the next match both count: with a quiet limit of 10 s, output at 2 s and a
        // compare due at 5 s, the deadline is at 15 s, not 12 s.
        from = std::max(from, rti.lastMatch(n));
        if (auto match = rti.nextMatch(n)) {
            from = std::max(from, *match);
        }
    }
    return config_.cycleModel.firstCycleAt(from + config_.quietLimit);
}

// The first cycle at which something may happen that the core must see: a
// scheduled event, the end of the run, the no-progress limit.
Cycles Machine::skipLimit() const { return skipLimit(quietDeadline()); }

// Takes the deadline as an argument so that service() and idle(), which have it already, need not
// work it out twice.
Cycles Machine::skipLimit(Cycles quiet) const
{
    Cycles limit = std::min(stopCycles_, quiet);
    if (auto next = board_.scheduler().nextEventTime()) {
        limit = std::min(limit, config_.cycleModel.firstCycleAt(*next));
    }
    return limit;
}

// Gives the wait analysis the present cycle, how far it may skip, and ways to read registers and
// words. The functions refer to this machine and read it when called, so they show its state at
// that moment.
WaitContext Machine::waitContext() const
{
    WaitContext at;
    at.now = cycles_;
    at.limit = skipLimit();
    at.reg = [this](int n) { return engine_->general(n); };
    at.word = [this](std::uint32_t address) -> std::optional<PolledWord> {
        if (watched(address, 4)) {
            return std::nullopt;  // the debugger sees every read: the loop runs
        }
        if (inRam(address, 4) && (address & 3U) == 0) {
            return PolledWord{*memory_->word(address), false};
        }
        if (auto v = bus_->peek(address)) {
            // The flag tells a peripheral's register, true here, from the word of RAM above.
            return PolledWord{*v, true};
        }
        return std::nullopt;
    };
    return at;
}

// Brings the board up to now, ends the run when it must end, and takes a
// pending interrupt. True when the instruction at address must not run now.
bool Machine::service(std::uint32_t address, bool inIt)
{
    syncBoard();
    if (stopping_) {
        return true;
    }
    // Checked before interrupts are taken, as are the other limits, so a run that stops here
    // leaves the request pending for the next run.
    Cycles quiet = quietDeadline();
    if (cycles_ >= quiet) {
        fault("no progress: the firmware printed nothing for " + seconds(config_.quietLimit) + " of virtual time (PC " +
              where(address) + ")");
        return true;
    }
    if (cycles_ >= stopCycles_) {
        stopReason_ = RunResult::Reason::CycleLimit;
        return stopBefore(address);
    }
    // The exchange clears the request while reading it, so one request stops one run.
    if (stopRequested_.exchange(false)) {
        stopReason_ = RunResult::Reason::Interrupted;
        return stopBefore(address);
    }
    if (!inIt && haltRequested && haltRequested()) {
        stopReason_ = RunResult::Reason::Interrupted;
        return stopBefore(address);
    }
    // Refreshed before the controller is asked, so that a transmit request is seen in this round.
    if (sci_.transmitInterruptEnabled()) {
        sci_.updateRequests();
    }
    auto fiq = vim_.pendingChannel(true);
    auto irq = vim_.pendingChannel(false);
    // Looks again after a millisecond of core time at the latest, even if nothing is scheduled, so
    // that requests to stop are noticed. At 160 MHz that is 160000 cycles.
    wake_ = std::min(skipLimit(quiet), cycles_ + Cycles{config_.cycleModel.coreHz() / 1000});
    if (fiq || irq) {
        std::uint32_t cpsr = engine_->reg(UC_ARM_REG_CPSR);
        if (!inIt && fiq && (cpsr & kCpsrF) == 0) {
            enterException(Exception::Fiq, address, cpsr);
            return true;
        }
        if (!inIt && irq && (cpsr & kCpsrI) == 0) {
            enterException(Exception::Irq, address, cpsr);
            return true;
        }
        wake_ = Cycles{};  // masked: look again before the next instruction
    }
    return false;
}

// Prepares a peripheral access: adds its wait, brings the board to that cycle so the registers are
// current, and has the core look for new requests afterwards. False means the run is ending and
// the access must not take place.
bool Machine::beforeAccess()
{
    if (stopping_) {
        return false;
    }
    cycles_ += config_.cycleModel.peripheralWait();
    syncBoard();
    wake_ = Cycles{};
    return !stopping_;
}

// onCode() sets pc_ before an instruction runs, so during an access it is the instruction that
// makes it.
void Machine::accessFault(const std::string &message) { fault(message + " (PC " + where(pc_) + ")"); }

// Does by hand what the core does on an exception. An IRQ before 0x1000 sets LR to 0x1004, and the
// handler's subtraction of 4 returns to 0x1000. An ARM SVC at 0x1000 arrives here with 0x1004,
// which becomes LR, and origin goes back to 0x1000.
void Machine::enterException(Exception kind, std::uint32_t returnAddress, std::uint32_t cpsr)
{
    std::uint32_t mode = kModeIrq;
    std::uint32_t vector = kVectorIrq;
    std::uint32_t lr = returnAddress + 4;  // IRQ and FIQ handlers return with SUBS PC, LR, #4
    std::uint32_t masks = kCpsrI | kCpsrA;
    std::uint32_t origin = returnAddress;
    if (kind == Exception::Fiq) {
        mode = kModeFiq;
        vector = kVectorFiq;
        masks |= kCpsrF;
    } else if (kind == Exception::Svc) {
        mode = kModeSvc;
        vector = kVectorSvc;
        lr = returnAddress;  // the instruction after the SVC
        masks = kCpsrI;
        origin = returnAddress - ((cpsr & kCpsrT) != 0 ? 2 : 4);
    }
    // The new CPSR first: it switches to the mode's banked SPSR and LR.
    std::uint32_t next = (cpsr & ~(kCpsrModeMask | kCpsrT | kCpsrItAndJ)) | mode | masks;
    setReg(UC_ARM_REG_CPSR, next);
    setReg(UC_ARM_REG_SPSR, cpsr);
    setReg(UC_ARM_REG_LR, lr);
    setReg(UC_ARM_REG_PC, vector);
    // Kept so that parked() can say where the exception was taken.
    lastException_ = std::make_pair(kind, origin);
    // The interrupted block's bits were cleared in the new CPSR, so this count must go as well.
    itLeft_ = 0;
    if (stepsLeft_ > 0 && !stepReturn_) {
        if (overInterrupts_ && kind != Exception::Svc) {
            // An interrupt before the stepped instruction: its handler runs
            // in full, and the step goes on where it returns to.
            stepReturn_ = std::make_pair(returnAddress, cpsr & kCpsrModeMask);
        } else {
            stepsLeft_ = 2;  // the exception entry was the step
        }
        wake_ = Cycles{};
    }
}

// At a branch to itself, come round once already: nothing changes until an
// event, so the passes up to it are accounted at once.
bool Machine::skipIdleLoop(Slot slot)
{
    // Zero asks for a look before the next instruction, for example at a masked request; time must
    // not be skipped past that.
    if (wake_ == Cycles{}) {
        return false;
    }
    Cycles perPass = Cycles{slot.cycles} + config_.cycleModel.takenBranch();
    Cycles limit = skipLimit();
    // Without a known end there is nothing to skip to.
    if (limit <= cycles_ || limit == Cycles::max()) {
        return false;
    }
    // Rounds down to whole passes so the limit is not overshot: from cycle 100 to 1000 at 7 cycles
    // a pass, 128 passes lead to 996, and the next pass is run.
    std::uint64_t passes = (limit - cycles_) / perPass;
    if (passes == 0) {
        return false;
    }
    cycles_ += perPass * passes;
    accounted_ += perPass * passes;
    return true;
}

// Waits in WFI by moving the board's time from event to event. True means a request is pending and
// the core may go on; after false, sleepingAt_ is still set, so go() takes up the waiting again.
bool Machine::idle(std::uint32_t wfiAt)
{
    sleepingAt_ = wfiAt;
    while (true) {
        syncBoard();
        if (stopping_) {
            return false;
        }
        if (sci_.transmitInterruptEnabled()) {
            sci_.updateRequests();
        }
        // The CPSR masks are not looked at: on ARM, a masked interrupt ends WFI too, and service()
        // decides later whether it is taken.
        if (vim_.anyPending()) {
            sleepingAt_.reset();
            wake_ = Cycles{};
            return true;
        }
        Cycles quiet = quietDeadline();
        if (cycles_ >= quiet) {
            fault("no progress: the firmware printed nothing for " + seconds(config_.quietLimit) +
                  " of virtual time (waiting in WFI at PC " + where(wfiAt) + ")");
            return false;
        }
        if (cycles_ >= stopCycles_) {
            stopReason_ = RunResult::Reason::CycleLimit;
            return false;
        }
        if (stopRequested_.exchange(false) || (haltRequested && haltRequested())) {
            stopReason_ = RunResult::Reason::Interrupted;
            return false;
        }
        // Only a scheduled event can raise a request while the core sleeps, so with none left the
        // wait would have no end.
        if (!board_.scheduler().nextEventTime()) {
            fault("the core waits in WFI at PC " + where(wfiAt) + " for an interrupt that nothing will raise");
            return false;
        }
        Cycles until = skipLimit(quiet);
        if (until > cycles_) {
            // Sleeping time is passed, not emulated, so it counts as accounted. The next round
            // handles the event or the limit that was reached.
            accounted_ += until - cycles_;
            cycles_ = until;
        }
    }
}

// ---------------------------------------------------------------------------
// Exceptions, parking loops and faults

void Machine::findParkingLoops()
{
    for (std::size_t i = 0; i < kParkableVectors.size(); i++) {
        std::uint32_t vector = kParkableVectors[i].vector;
        auto w = memory_->word(vector);
        if (!w) {
            continue;
        }
        // Used if the vector holds no simple branch; its own word is then tested.
        std::uint32_t target = vector;
        if (SimpleOp op = decodeSimpleArm(vector, *w); op.kind == SimpleOp::Kind::Branch) {
            target = op.target;
        }
        if (memory_->word(target) == std::optional<std::uint32_t>(0xEAFFFFFEU)) {
            special(target).park = static_cast<int>(i);
        }
    }
}

// Marks where slowPath() may shorten a wait. The numbers stored are positions in the lists of
// waits_, which takes them back when it accounts a loop.
void Machine::markBusyWaits()
{
    const auto &countdowns = waits_.countdowns();
    for (std::size_t i = 0; i < countdowns.size(); i++) {
        // Entry and loop head get separate marks, as the head is met again on later passes and
        // must not arm the loop.
        special(countdowns[i].entry).arms = static_cast<int>(i);
        special(countdowns[i].loop.head).countdown = static_cast<int>(i);
    }
    const auto &polls = waits_.polls();
    for (std::size_t i = 0; i < polls.size(); i++) {
        special(polls[i].head).poll = static_cast<int>(i);
    }
}

void Machine::parked(int which, std::uint32_t address)
{
    const VectorInfo &v = kParkableVectors[static_cast<std::size_t>(which)];
    std::string text = std::string(v.name) + " exception: the image parked in " + where(address);
    bool taken = lastException_ && ((lastException_->first == Exception::Svc && v.vector == kVectorSvc) ||
                                    (lastException_->first == Exception::Fiq && v.vector == kVectorFiq));
    // The record is believed only if the last instruction was still in the vector table; from
    // elsewhere the loop was reached by an ordinary branch and an older exception says nothing.
    if (taken && pc_ < kVectorTableEnd) {
        text += ", taken at PC " + where(lastException_->second);
    } else {
        // After a vector's branch the instruction before it is named, as the vector itself tells
        // nothing new. PC 0 is left as it is.
        std::uint32_t from = pc_ < kVectorTableEnd && pc_ != 0 ? prevPc_ : pc_;
        text += ", reached from PC " + where(from);
    }
    fault(text);
}

// Turns an access the engine could not make into the run's fault. go() finds fault_ set and
// reports this text rather than Unicorn's error; returning false tells the engine that nothing was
// repaired.
bool Machine::onInvalidAccess(int type, std::uint64_t address, int size)
{
    auto a = static_cast<std::uint32_t>(address);
    std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
        fault("unmapped read of " + bytes + " at " + hex32(a) + " (PC " + where(pc_) + ")");
        break;
    case UC_MEM_WRITE_UNMAPPED:
        fault("unmapped write of " + bytes + " at " + hex32(a) + " (PC " + where(pc_) + ")");
        break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        fault("execution at " + hex32(a) + ", where there is no code memory (reached from PC " + where(pc_) + ")");
        break;
    // Flash is mapped without write permission, so a guest's store to it arrives here.
    case UC_MEM_WRITE_PROT:
        fault("write of " + bytes + " to flash at " + hex32(a) + " (PC " + where(pc_) + ")");
        break;
    default:
        fault("invalid access of " + bytes + " at " + hex32(a) + " (PC " + where(pc_) + ")");
        break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// SVC: semihosting for the console, otherwise the SVC exception

void Machine::onInterrupt(std::uint32_t number)
{
    if (stopping_) {
        return;
    }
    try {
        std::uint32_t pc = engine_->reg(UC_ARM_REG_PC);
        std::uint32_t cpsr = engine_->reg(UC_ARM_REG_CPSR);
        if (number != kExcpSwi) {
            // Unicorn's numbers of the core's other exceptions.
            const char *name = number == 1   ? "undefined instruction"
                               : number == 3 ? "prefetch abort"
                               : number == 4 ? "data abort"
                               : number == 7 ? "breakpoint"
                                             : "exception";
            fault(std::string("unexpected ") + name + " (engine exception " + std::to_string(number) + ") at PC " +
                  where(pc_));
            return;
        }
        if (!semihosting_.isCall(pc, (cpsr & kCpsrT) != 0)) {
            enterException(Exception::Svc, pc, cpsr);
            return;
        }
        std::uint32_t at = pc_;
        // By the semihosting convention R0 holds the operation and R1 its argument, and the result
        // goes back in R0.
        Semihosting::Outcome out = semihosting_.call(engine_->reg(UC_ARM_REG_R0), engine_->reg(UC_ARM_REG_R1));
        if (!out.ok) {
            fault(out.problem + " (PC " + where(at) + ")");
            return;
        }
        setReg(UC_ARM_REG_R0, static_cast<std::uint32_t>(out.result));
    } catch (const std::exception &e) {
        fault(std::string("internal error: ") + e.what());
    }
}

// The board is synced first, so the text gets the time of the instruction that printed it. The
// output also restarts the quiet time. The board may end its run on what it reads, and wake_ is
// cleared because it may rest on the old deadline.
void Machine::consoleWrite(const std::string &text)
{
    syncBoard();
    lastOutput_ = config_.cycleModel.timeAt(cycles_);
    if (onConsole) {
        onConsole(text.data(), text.size());
    }
    board_.consoleWrite(text.data(), text.size());
    endIfBoardStopped();
    wake_ = Cycles{};
}

// ---------------------------------------------------------------------------
// Probes

bool Machine::probe(const std::string &function)
{
    auto sym = image_.symbol(function);
    if (!sym || !sym->function) {
        return false;
    }
    special(sym->address).probe = static_cast<int>(probes_.add(function));
    return true;
}

}  // namespace emu
