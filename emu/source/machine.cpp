#include "emu/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "emu/arm_decode.h"
#include "emu/cycle_model.h"

namespace emu {

// One 4 KiB page of memory-mapped I/O and the register blocks in it.
struct Machine::MmioPage {
    Machine *machine;
    std::uint32_t base;
    struct Mapping {
        std::uint32_t offset;
        RegisterBlock *block;
    };
    std::vector<Mapping> blocks;

    // The block covering offset, and the offset within it.
    std::pair<RegisterBlock *, std::uint32_t> find(std::uint32_t offset) const
    {
        for (const Mapping &m : blocks) {
            if (offset >= m.offset && offset < m.offset + m.block->size()) {
                return {m.block, offset - m.offset};
            }
        }
        return {nullptr, 0};
    }
};

namespace {

constexpr std::uint32_t kCpsrT = 1U << 5;
constexpr std::uint32_t kCpsrF = 1U << 6;
constexpr std::uint32_t kCpsrI = 1U << 7;
constexpr std::uint32_t kCpsrA = 1U << 8;
constexpr std::uint32_t kCpsrModeMask = 0x1FU;
constexpr std::uint32_t kCpsrItAndJ = 0x0700FC00U;  // IT[1:0], J, IT[7:2]
constexpr std::uint32_t kModeFiq = 0x11;
constexpr std::uint32_t kModeIrq = 0x12;
constexpr std::uint32_t kModeSvc = 0x13;

// Address uc_emu_start is told to stop at: odd, so never an instruction.
constexpr std::uint64_t kNoExit = 0xFFFFFFFFU;
constexpr std::uint32_t kNoReturn = 1;  // odd: no instruction is there
// The board is looked at this often at the latest, so that pacing and an
// interruption by signal are noticed.
constexpr std::uint64_t kServiceInterval = kCoreHz / 1000;

// Slot flags.
constexpr std::uint8_t kSlotSpecial = 1U << 0;
constexpr std::uint8_t kSlotSelfBranch = 1U << 1;
constexpr std::uint8_t kSlotSlow = kSlotSpecial | kSlotSelfBranch;
constexpr unsigned kSlotItShift = 4;  // IT block length in bits 4-6
constexpr std::uint8_t kSlotItMask = 7U << kSlotItShift;

// Request lines of the interrupt controller driven by the board's modules.
// Timer compare 1 on line 3 and the serial module's level-0 interrupt on
// line 13 are read from the reference manual; the other compares on lines
// 2, 4 and 5 and the serial level-1 interrupt on line 27 are taken from the
// part's register description.
constexpr int kLineRtiCompare0 = 2;
constexpr int kLineSciLevel0 = 13;
constexpr int kLineSciLevel1 = 27;

// The exceptions whose vectors usually lead to a parking loop.
struct VectorInfo {
    std::uint32_t vector;
    const char *name;
};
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

// ARM semihosting.
constexpr std::uint32_t kSemihostArm = 0x123456;
constexpr std::uint32_t kSemihostThumb = 0xAB;
constexpr std::uint32_t kSysOpen = 0x01;
constexpr std::uint32_t kSysClose = 0x02;
constexpr std::uint32_t kSysWritec = 0x03;
constexpr std::uint32_t kSysWrite0 = 0x04;
constexpr std::uint32_t kSysWrite = 0x05;
constexpr std::uint32_t kOpenModeWriteFirst = 4;  // "w", "wb", "w+", "w+b"
constexpr std::uint32_t kOpenModeWriteLast = 7;
constexpr std::uint32_t kMaxConsoleWrite = 64 * 1024;
constexpr std::uint32_t kExcpSwi = 2;  // Unicorn's number for SVC

constexpr int kUcGeneral[16] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,
};

std::uint32_t bigEndian(const std::uint8_t *p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void putBigEndian(std::uint8_t *p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::string hexByte(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02x", v);
    return buf;
}

std::string unmodelledRegister(const RegisterBlock &block, std::uint32_t at)
{
    return "the " + std::string(block.name()) + " register at offset " + hexByte(at & ~3U) + " is not modelled";
}

std::string seconds(sim::Nanos t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(t) / 1e9);
    return buf;
}

Machine *self(void *user) { return static_cast<Machine *>(user); }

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

void flagWriteHook(uc_engine *, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void *user)
{
    self(user)->onFlagWrite(address, size, value);
}

std::uint64_t mmioRead(uc_engine *, std::uint64_t offset, unsigned size, void *user)
{
    auto *page = static_cast<Machine::MmioPage *>(user);
    return page->machine->onPeripheralRead(*page, offset, size);
}

void mmioWrite(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *user)
{
    auto *page = static_cast<Machine::MmioPage *>(user);
    page->machine->onPeripheralWrite(*page, offset, size, value);
}

void check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("the emulator cannot ") + what + ": " + uc_strerror(err));
    }
}

void closeEngine(uc_struct *uc) { uc_close(uc); }

}  // namespace

Machine::Machine(sim::Board &board, const ElfImage &image, MachineConfig config)
    : board_(board),
      image_(image),
      config_(config),
      uc_(nullptr, closeEngine),
      flash_(kFlashSize, 0xFF),  // erased flash
      ram_(kRamSize, 0),
      slots_(kFlashSize / 2),
      vim_(vectorRam_),
      sci_(board.uart(), board.link(), system_, *this),
      gio_(board.portA()),
      rti_(board.rti(), system_, *this)
{
    uc_engine *uc = nullptr;
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc), "start");
    uc_.reset(uc);
    // The core model must be chosen before anything is mapped.
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_R5), "select the Cortex-R5 model");

    for (const Segment &seg : image.segments()) {
        std::vector<std::uint8_t> &mem = inFlash(seg.address, seg.bytes.size()) ? flash_ : ram_;
        std::uint32_t base = &mem == &flash_ ? kFlashBase : kRamBase;
        std::copy(seg.bytes.begin(), seg.bytes.end(), mem.begin() + (seg.address - base));
    }
    check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "map flash");
    check(uc_mem_map_ptr(uc, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()), "map RAM");

    auto page = [&](std::uint32_t base, std::vector<MmioPage::Mapping> blocks) {
        pages_.push_back(std::make_unique<MmioPage>(MmioPage{this, base, std::move(blocks)}));
        MmioPage *p = pages_.back().get();
        check(uc_mmio_map(uc, base, kPageSize, mmioRead, p, mmioWrite, p), "map peripherals");
    };
    page(kGioBase & ~(kPageSize - 1), {{kGioBase % kPageSize, &gio_}});
    page(kSciBase & ~(kPageSize - 1), {{kSciBase % kPageSize, &sci_}});
    page(kVimRamBase, {{0, &vectorRam_}});
    page(kRtiBase & ~(kPageSize - 1),
         {{kRtiBase % kPageSize, &rti_}, {kVimBase % kPageSize, &vim_}, {kSys1Base % kPageSize, &system_}});

    uc_hook hook = 0;
    check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&codeHook), this, 1, 0), "hook code");
    check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&interruptHook), this, 1, 0),
          "hook exceptions");
    check(uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&invalidAccessHook), this, 1, 0),
          "hook invalid accesses");
    for (const char *name : {"UART_RX_RDY", "RTI_TIMEOUT"}) {
        auto sym = image.symbol(name);
        if (!sym || sym->function || !inRam(sym->address, 4) || (sym->address & 3U) != 0) {
            continue;
        }
        (std::string(name) == "UART_RX_RDY" ? rxFlag_ : timeoutFlag_) = sym->address;
        check(uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&flagWriteHook), this,
                          std::uint64_t{sym->address}, std::uint64_t{sym->address} + 3),
              "hook the completion flags");
    }

    findParkingLoops();
    findDelayLoops(image);

    board_.uart().onRxReady = [this] {
        sci_.received();
        wake_ = 0;
    };
    board_.rti().onCompareIrq = [this](int) { wake_ = 0; };
}

Machine::~Machine()
{
    board_.uart().onRxReady = nullptr;
    board_.rti().onCompareIrq = nullptr;
}

std::uint32_t Machine::reg(int ucRegister) const
{
    std::uint32_t value = 0;
    uc_reg_read(uc_.get(), ucRegister, &value);
    return value;
}

void Machine::writeReg(int ucRegister, std::uint32_t value)
{
    uc_err err = uc_reg_write(uc_.get(), ucRegister, &value);
    if (err != UC_ERR_OK) {
        fault(std::string("cannot write a core register: ") + uc_strerror(err));
    }
}

std::optional<std::uint32_t> Machine::word(std::uint32_t address) const
{
    if (inRam(address, 4)) {
        return bigEndian(&ram_[address - kRamBase]);
    }
    if (inFlash(address, 4)) {
        return bigEndian(&flash_[address - kFlashBase]);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> Machine::halfword(std::uint32_t address) const
{
    auto w = word(address & ~3U);
    if (!w || (address & 1U) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>((address & 2U) != 0 ? *w & 0xFFFFU : *w >> 16);
}

std::optional<std::string> Machine::guestBytes(std::uint32_t address, std::uint32_t length) const
{
    if (inRam(address, length)) {
        auto first = ram_.begin() + (address - kRamBase);
        return std::string(first, first + length);
    }
    if (inFlash(address, length)) {
        auto first = flash_.begin() + (address - kFlashBase);
        return std::string(first, first + length);
    }
    return std::nullopt;
}

void Machine::fault(const std::string &message)
{
    if (!fault_) {
        fault_ = message;
    }
    stopping_ = true;
    uc_emu_stop(uc_.get());
}

Machine::Special &Machine::special(std::uint32_t address)
{
    if (inFlash(address, 2)) {
        flashSlot(address).flags |= kSlotSpecial;
    }
    return specials_[address];
}

// ---------------------------------------------------------------------------
// Decoding and the cycle model

Machine::Slot Machine::decode(std::uint32_t address, bool thumb) const
{
    InsnClass c;
    if (thumb) {
        std::uint16_t first = halfword(address).value_or(0);
        c = classifyThumb(first, isThumb32(first) ? halfword(address + 2).value_or(0) : 0);
    } else if (auto code = word(address)) {
        c = classifyArm(*code);
    }
    Slot s;
    s.cycles = static_cast<std::uint8_t>(kIssueCycles + c.transfers * kTransferCycles);
    s.flags = static_cast<std::uint8_t>((c.itLength << kSlotItShift) | (c.selfBranch ? kSlotSelfBranch : 0));
    return s;
}

Machine::Slot Machine::slotFor(std::uint32_t address, std::uint32_t size)
{
    if (inFlash(address, size)) {
        Slot &s = flashSlot(address);
        if (s.cycles == 0) {
            bool thumb = size == 2 || (reg(UC_ARM_REG_CPSR) & kCpsrT) != 0;
            Slot d = decode(address, thumb);
            s.cycles = d.cycles;
            s.flags |= d.flags;
        }
        return s;
    }
    // Code outside flash (RAM) may change: decoded every time.
    Slot s = decode(address, size == 2 || (reg(UC_ARM_REG_CPSR) & kCpsrT) != 0);
    if (specials_.count(address) != 0) {
        s.flags |= kSlotSpecial;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Running

RunResult Machine::run(std::uint64_t cycleLimit)
{
    stopCycles_ = cycleLimit;
    wake_ = 0;
    stopping_ = false;
    cycleLimitReached_ = false;
    if (sleepingAt_ && !idle(*sleepingAt_)) {
        // Stopped again while still waiting in WFI.
        return fault_ ? RunResult{RunResult::Reason::Fault, *fault_} : RunResult{RunResult::Reason::CycleLimit, ""};
    }
    while (true) {
        stopping_ = false;
        cycleLimitReached_ = false;
        std::uint32_t pc = reg(UC_ARM_REG_PC);
        bool thumb = (reg(UC_ARM_REG_CPSR) & kCpsrT) != 0;
        uc_err err = uc_emu_start(uc_.get(), pc | (thumb ? 1U : 0U), kNoExit, 0, 0);
        if (fault_) {
            return {RunResult::Reason::Fault, *fault_};
        }
        if (cycleLimitReached_) {
            return {RunResult::Reason::CycleLimit, ""};
        }
        std::uint32_t at = reg(UC_ARM_REG_PC);
        thumb = (reg(UC_ARM_REG_CPSR) & kCpsrT) != 0;
        if (err == UC_ERR_INSN_INVALID) {
            std::string bits;
            if (auto h = halfword(at); thumb && h) {
                bits = hexByte(*h);
            } else if (auto w = word(at); !thumb && w) {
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
        bool wfi = thumb ? halfword(wfiAt) == std::optional<std::uint16_t>(0xBF30U)
                         : word(wfiAt) == std::optional<std::uint32_t>(0xE320F003U);
        if (!wfi) {
            return {RunResult::Reason::Fault, "the emulator stopped for no known reason at PC " + where(at)};
        }
        if (!idle(wfiAt)) {
            if (fault_) {
                return {RunResult::Reason::Fault, *fault_};
            }
            return {RunResult::Reason::CycleLimit, ""};
        }
    }
}

void Machine::onCode(std::uint32_t address, std::uint32_t size)
{
    if (stopping_) {
        return;
    }
    try {
        Slot slot = slotFor(address, size);
        if (address != nextPc_) {
            cycles_ += kTakenBranchCycles;
        }
        bool inIt = itLeft_ > 0;
        if (cycles_ >= wake_ || (slot.flags & kSlotSlow) != 0 || address == probeReturn_) {
            if (slowPath(address, slot, inIt)) {
                return;  // the instruction does not run now
            }
        }
        cycles_ += slot.cycles;
        if (inIt) {
            itLeft_--;
        }
        if ((slot.flags & kSlotItMask) != 0) {
            itLeft_ = (slot.flags & kSlotItMask) >> kSlotItShift;
        }
        prevPc_ = pc_;
        pc_ = address;
        nextPc_ = address + size;
    } catch (const std::exception &e) {
        fault(std::string("internal error: ") + e.what());
    }
}

bool Machine::slowPath(std::uint32_t address, Slot slot, bool inIt)
{
    if (cycles_ >= wake_ && service(address, inIt)) {
        return true;
    }
    if (address == probeReturn_) {
        probeReturned();
    }
    if ((slot.flags & kSlotSpecial) != 0) {
        const Special s = specials_.at(address);
        if (s.park >= 0) {
            parked(s.park, address);
            return true;
        }
        if (s.arms >= 0) {
            armedLoop_ = s.arms;
        }
        if (s.probe >= 0) {
            probeEntered(s.probe);
        }
        if (s.loop >= 0 && s.loop == armedLoop_ && config_.skipDelays &&
            skipCountdown(loops_[static_cast<std::size_t>(s.loop)]) && cycles_ >= wake_ && service(address, inIt)) {
            return true;
        }
    }
    if ((slot.flags & kSlotSelfBranch) != 0 && pc_ == address && skipIdleLoop(slot) && cycles_ >= wake_ &&
        service(address, inIt)) {
        return true;
    }
    return false;
}

void Machine::syncBoard() { board_.scheduler().runUntil(nanosForCycles(cycles_)); }

std::uint64_t Machine::quietDeadline() const
{
    // A response wait may legitimately last until its compare event, which
    // moves out by 10 ms with every timeout: the quiet time counts from the
    // last output, the last compare event or the pending one.
    sim::Nanos from = std::max(lastOutput_, board_.rti().lastMatch(1));
    if (auto match = board_.rti().nextMatch(1); match && *match > from) {
        from = *match;
    }
    return cyclesForNanos(from + config_.quietLimit);
}

// The first cycle at which something may happen that the core must see: a
// scheduled event, the end of the run, the no-progress limit.
std::uint64_t Machine::skipLimit() const
{
    std::uint64_t limit = std::min(stopCycles_, quietDeadline());
    if (auto next = board_.scheduler().nextEventTime()) {
        limit = std::min(limit, cyclesForNanos(*next));
    }
    return limit;
}

void Machine::updateRequests()
{
    InterruptController::Requests lines{};
    auto set = [&](int line) { lines[static_cast<std::size_t>(line / 32)] |= 1U << (line % 32); };
    for (int n = 0; n < 4; n++) {
        if (board_.rti().irqPending(n)) {
            set(kLineRtiCompare0 + n);
        }
    }
    if (sci_.line(0)) {
        set(kLineSciLevel0);
    }
    if (sci_.line(1)) {
        set(kLineSciLevel1);
    }
    vim_.setRequests(lines);
}

// Brings the board up to now, ends the run when it must end, and takes a
// pending interrupt. True when the instruction at address must not run now.
bool Machine::service(std::uint32_t address, bool inIt)
{
    syncBoard();
    if (stopping_) {
        return true;
    }
    if (cycles_ >= quietDeadline()) {
        fault("no progress: the firmware printed nothing for " + seconds(config_.quietLimit) + " of virtual time (PC " +
              where(address) + ")");
        return true;
    }
    if (cycles_ >= stopCycles_) {
        cycleLimitReached_ = true;
        stopping_ = true;
        nextPc_ = address;  // resumes here without counting a branch again
        uc_emu_stop(uc_.get());
        return true;
    }
    updateRequests();
    auto fiq = vim_.pendingChannel(true);
    auto irq = vim_.pendingChannel(false);
    wake_ = std::min(skipLimit(), cycles_ + kServiceInterval);
    if (fiq || irq) {
        std::uint32_t cpsr = reg(UC_ARM_REG_CPSR);
        if (!inIt && fiq && (cpsr & kCpsrF) == 0) {
            enterException(Exception::Fiq, address, cpsr);
            return true;
        }
        if (!inIt && irq && (cpsr & kCpsrI) == 0) {
            enterException(Exception::Irq, address, cpsr);
            return true;
        }
        wake_ = 0;  // masked: look again before the next instruction
    }
    return false;
}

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
    writeReg(UC_ARM_REG_CPSR, next);
    writeReg(UC_ARM_REG_SPSR, cpsr);
    writeReg(UC_ARM_REG_LR, lr);
    writeReg(UC_ARM_REG_PC, vector);
    lastException_ = std::make_pair(kind, origin);
    itLeft_ = 0;
}

// ---------------------------------------------------------------------------
// Busy waits

void Machine::findDelayLoops(const ElfImage &image)
{
    for (const char *name : {"delayms", "delayus"}) {
        auto sym = image.symbol(name);
        if (!sym || !sym->function || sym->size == 0 || !inFlash(sym->address, sym->size)) {
            continue;
        }
        bool thumb = sym->thumb;
        auto fetch = [this](std::uint32_t a) -> std::optional<std::uint32_t> {
            if (!inFlash(a, 4) || (a & 1U) != 0) {
                return std::nullopt;
            }
            auto hi = word(a & ~3U);
            auto lo = word((a + 2) & ~3U);
            if ((a & 2U) == 0) {
                return hi;
            }
            if (!hi || !lo) {
                return std::nullopt;
            }
            return ((*hi & 0xFFFFU) << 16) | (*lo >> 16);
        };
        auto cycles = [this, thumb](std::uint32_t a) -> unsigned {
            Slot &s = flashSlot(a);
            if (s.cycles == 0) {
                Slot d = decode(a, thumb);
                s.cycles = d.cycles;
                s.flags |= d.flags;
            }
            return s.cycles;
        };
        auto loop = findCountdownLoop(sym->address, sym->size, thumb, fetch, cycles);
        if (!loop) {
            continue;
        }
        int index = static_cast<int>(loops_.size());
        loops_.push_back(*loop);
        delayLoops_[name] = *loop;
        special(sym->address).arms = index;
        special(loop->head).loop = index;
    }
}

// At the head of an armed countdown loop with count c in memory: c + 1
// passes remain. Accounts as many as end before the next thing the core
// must see, leaving at least the last pass to run.
bool Machine::skipCountdown(const CountdownLoop &loop)
{
    if (wake_ == 0) {
        return false;  // a masked interrupt is pending: the loop runs as it is
    }
    std::uint32_t address = reg(kUcGeneral[loop.baseRegister]) + static_cast<std::uint32_t>(loop.offset);
    if (!inRam(address, 4) || (address & 3U) != 0) {
        return false;
    }
    std::uint32_t count = bigEndian(&ram_[address - kRamBase]);
    std::uint64_t limit = skipLimit();
    if (limit <= cycles_) {
        return false;
    }
    std::uint64_t passes = std::min<std::uint64_t>(count, (limit - cycles_) / loop.cyclesPerPass);
    if (passes == 0) {
        return false;
    }
    cycles_ += passes * loop.cyclesPerPass;
    putBigEndian(&ram_[address - kRamBase], count - static_cast<std::uint32_t>(passes));
    passesSkipped_ += passes;
    return true;
}

// At a branch to itself, come round once already: nothing changes until an
// event, so the passes up to it are accounted at once.
bool Machine::skipIdleLoop(Slot slot)
{
    if (wake_ == 0) {
        return false;
    }
    std::uint64_t perPass = slot.cycles + kTakenBranchCycles;
    std::uint64_t limit = skipLimit();
    if (limit <= cycles_ || limit == kNoLimit) {
        return false;
    }
    std::uint64_t passes = (limit - cycles_) / perPass;
    if (passes == 0) {
        return false;
    }
    cycles_ += passes * perPass;
    return true;
}

bool Machine::idle(std::uint32_t wfiAt)
{
    sleepingAt_ = wfiAt;
    while (true) {
        syncBoard();
        if (stopping_) {
            return false;
        }
        updateRequests();
        if (vim_.pendingChannel(false) || vim_.pendingChannel(true)) {
            sleepingAt_.reset();
            wake_ = 0;
            return true;
        }
        if (cycles_ >= quietDeadline()) {
            fault("no progress: the firmware printed nothing for " + seconds(config_.quietLimit) +
                  " of virtual time (waiting in WFI at PC " + where(wfiAt) + ")");
            return false;
        }
        if (cycles_ >= stopCycles_) {
            cycleLimitReached_ = true;
            return false;
        }
        if (!board_.scheduler().nextEventTime()) {
            fault("the core waits in WFI at PC " + where(wfiAt) + " for an interrupt that nothing will raise");
            return false;
        }
        cycles_ = std::max(cycles_, skipLimit());
    }
}

// ---------------------------------------------------------------------------
// Exceptions, parking loops and faults

void Machine::findParkingLoops()
{
    for (std::size_t i = 0; i < kParkableVectors.size(); i++) {
        std::uint32_t vector = kParkableVectors[i].vector;
        auto w = word(vector);
        if (!w) {
            continue;
        }
        std::uint32_t target = vector;
        if ((*w & 0xFF000000U) == 0xEA000000U) {
            // B target (ARM): offset in words from the vector + 8.
            std::int32_t offset = static_cast<std::int32_t>((*w & 0xFFFFFFU) << 8) >> 6;
            target = vector + 8U + static_cast<std::uint32_t>(offset);
        }
        if (word(target) == std::optional<std::uint32_t>(0xEAFFFFFEU)) {
            special(target).park = static_cast<int>(i);
        }
    }
}

void Machine::parked(int which, std::uint32_t address)
{
    const VectorInfo &v = kParkableVectors[static_cast<std::size_t>(which)];
    std::string text = std::string(v.name) + " exception: the image parked in " + where(address);
    bool taken = lastException_ && ((lastException_->first == Exception::Svc && v.vector == kVectorSvc) ||
                                    (lastException_->first == Exception::Fiq && v.vector == kVectorFiq));
    if (taken && pc_ < kVectorTableEnd) {
        text += ", taken at PC " + where(lastException_->second);
    } else {
        std::uint32_t from = pc_ < kVectorTableEnd && pc_ != 0 ? prevPc_ : pc_;
        text += ", reached from PC " + where(from);
    }
    fault(text);
}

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
// Peripherals

// The common part of every peripheral access: its cost, the board brought
// up to it, and the register block it goes to. On an access that nothing
// models the run faults and the result has no block.
Machine::PeripheralAccess Machine::beginPeripheralAccess(const MmioPage &page, std::uint64_t offset, unsigned size,
                                                         bool write)
{
    cycles_ += kPeripheralWaitCycles;
    syncBoard();
    updateRequests();
    wake_ = 0;
    auto [block, at] = page.find(static_cast<std::uint32_t>(offset));
    PeripheralAccess access{block, at};
    if (block == nullptr) {
        peripheralFault(page, offset, size, write, "no register is modelled there");
        access.block = nullptr;
    } else if (at % size != 0) {
        peripheralFault(page, offset, size, write, "unaligned peripheral access");
        access.block = nullptr;
    }
    return access;
}

void Machine::peripheralFault(const MmioPage &page, std::uint64_t offset, unsigned size, bool write,
                              const std::string &problem)
{
    auto address = static_cast<std::uint32_t>(page.base + offset);
    fault(problem + ": " + (write ? "write" : "read") + " of " + std::to_string(size) + " bytes at " + hex32(address) +
          " (PC " + where(pc_) + ")");
}

std::uint64_t Machine::onPeripheralRead(const MmioPage &page, std::uint64_t offset, unsigned size)
{
    if (stopping_) {
        return 0;
    }
    try {
        PeripheralAccess a = beginPeripheralAccess(page, offset, size, false);
        if (a.block == nullptr) {
            return 0;
        }
        auto value = a.block->read(a.at & ~3U);
        if (!value) {
            peripheralFault(page, offset, size, false, unmodelledRegister(*a.block, a.at));
            return 0;
        }
        return loadedValue(*value, a.at, size);
    } catch (const std::exception &e) {
        fault(std::string("internal error: ") + e.what());
        return 0;
    }
}

void Machine::onPeripheralWrite(const MmioPage &page, std::uint64_t offset, unsigned size, std::uint64_t value)
{
    if (stopping_) {
        return;
    }
    try {
        PeripheralAccess a = beginPeripheralAccess(page, offset, size, true);
        if (a.block == nullptr) {
            return;
        }
        if (!a.block->write(a.at & ~3U, storedValue(value, a.at, size), lanesOf(a.at, size).mask)) {
            peripheralFault(page, offset, size, true, unmodelledRegister(*a.block, a.at));
        }
    } catch (const std::exception &e) {
        fault(std::string("internal error: ") + e.what());
    }
}

// A store to one of the completion flags: the waveform shows their values
// after it.
void Machine::onFlagWrite(std::uint64_t address, int size, std::int64_t value)
{
    if (stopping_) {
        return;
    }
    try {
        syncBoard();
        auto after = [&](std::optional<std::uint32_t> flag) -> int {
            if (!flag) {
                return 0;
            }
            std::uint32_t v = *word(*flag);
            for (int i = 0; i < size; i++) {
                std::uint64_t a = address + static_cast<std::uint64_t>(i);
                if (a >= *flag && a < *flag + 4U) {
                    unsigned shift = 8U * (3U - static_cast<unsigned>(a - *flag));
                    auto byte =
                        static_cast<std::uint32_t>((static_cast<std::uint64_t>(value) >> (8 * (size - 1 - i))) & 0xFFU);
                    v = (v & ~(0xFFU << shift)) | (byte << shift);
                }
            }
            return static_cast<int>(v);
        };
        board_.observeFlags(after(rxFlag_), after(timeoutFlag_));
    } catch (const std::exception &e) {
        fault(std::string("internal error: ") + e.what());
    }
}

// ---------------------------------------------------------------------------
// SVC: semihosting for the console, otherwise the SVC exception

void Machine::onInterrupt(std::uint32_t number)
{
    if (stopping_) {
        return;
    }
    try {
        std::uint32_t pc = reg(UC_ARM_REG_PC);
        std::uint32_t cpsr = reg(UC_ARM_REG_CPSR);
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
        bool thumb = (cpsr & kCpsrT) != 0;
        bool semihosting = false;
        if (thumb) {
            semihosting = halfword(pc - 2) == std::optional<std::uint16_t>(0xDF00U | kSemihostThumb);
        } else {
            auto w = word(pc - 4);
            semihosting = w && (*w & 0x0FFFFFFFU) == (0x0F000000U | kSemihostArm);
        }
        if (semihosting) {
            semihost();
        } else {
            enterException(Exception::Svc, pc, cpsr);
        }
    } catch (const std::exception &e) {
        fault(std::string("internal error: ") + e.what());
    }
}

void Machine::consoleWrite(const std::string &text)
{
    syncBoard();
    lastOutput_ = nanosForCycles(cycles_);
    if (onConsole) {
        onConsole(text.data(), text.size());
    }
    board_.consoleWrite(text.data(), text.size());
    wake_ = 0;
}

void Machine::semihost()
{
    std::uint32_t op = reg(UC_ARM_REG_R0);
    std::uint32_t arg = reg(UC_ARM_REG_R1);
    std::uint32_t at = pc_;
    auto param = [&](std::uint32_t n) -> std::uint32_t {
        auto w = word(arg + 4 * n);
        if (!w || (arg & 3U) != 0) {
            throw std::runtime_error("the semihosting parameter block at " + hex32(arg) + " is outside memory");
        }
        return *w;
    };
    std::int32_t result = -1;
    try {
        switch (op) {
        case kSysOpen: {
            auto name = guestBytes(param(0), std::min(param(2), 256U));
            std::uint32_t mode = param(1);
            if (name && *name == ":tt" && mode >= kOpenModeWriteFirst && mode <= kOpenModeWriteLast) {
                result = consoleHandle_;
            }
            break;
        }
        case kSysClose:
            result = static_cast<std::int32_t>(param(0)) == consoleHandle_ ? 0 : -1;
            break;
        case kSysWritec: {
            auto c = guestBytes(arg, 1);
            if (!c) {
                throw std::runtime_error("SYS_WRITEC of a character outside memory at " + hex32(arg));
            }
            consoleWrite(*c);
            result = 0;
            break;
        }
        case kSysWrite0: {
            std::string text;
            for (std::uint32_t a = arg;; a++) {
                auto c = guestBytes(a, 1);
                if (!c || text.size() > kMaxConsoleWrite) {
                    throw std::runtime_error("SYS_WRITE0 of a string that does not end in memory, from " + hex32(arg));
                }
                if ((*c)[0] == '\0') {
                    break;
                }
                text += *c;
            }
            consoleWrite(text);
            result = 0;
            break;
        }
        case kSysWrite: {
            std::uint32_t handle = param(0);
            std::uint32_t length = param(2);
            if (static_cast<std::int32_t>(handle) != consoleHandle_) {
                result = static_cast<std::int32_t>(length);  // nothing written
                break;
            }
            auto text = length <= kMaxConsoleWrite ? guestBytes(param(1), length) : std::nullopt;
            if (!text) {
                throw std::runtime_error("SYS_WRITE of " + std::to_string(length) + " bytes from " + hex32(param(1)) +
                                         ", outside memory");
            }
            consoleWrite(*text);
            result = 0;  // the number of bytes not written
            break;
        }
        default:
            fault("semihosting operation " + hexByte(op) + " is not supported (PC " + where(at) + ")");
            return;
        }
    } catch (const std::runtime_error &e) {
        fault(std::string(e.what()) + " (PC " + where(at) + ")");
        return;
    }
    writeReg(UC_ARM_REG_R0, static_cast<std::uint32_t>(result));
}

// ---------------------------------------------------------------------------
// Probes

bool Machine::probe(const std::string &function)
{
    auto sym = image_.symbol(function);
    if (!sym || !sym->function) {
        return false;
    }
    for (const Probe &p : probes_) {
        if (p.name == function) {
            return true;
        }
    }
    special(sym->address).probe = static_cast<int>(probes_.size());
    probes_.push_back(Probe{function, {}});
    return true;
}

const std::vector<Machine::Call> &Machine::calls(const std::string &function) const
{
    for (const Probe &p : probes_) {
        if (p.name == function) {
            return p.calls;
        }
    }
    static const std::vector<Call> none;
    return none;
}

void Machine::probeEntered(int probe)
{
    Probe &p = probes_[static_cast<std::size_t>(probe)];
    p.calls.push_back(Call{cycles_, 0, reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1)});
    std::uint32_t ret = reg(UC_ARM_REG_LR) & ~1U;
    inFlight_.push_back(InFlight{static_cast<std::size_t>(probe), p.calls.size() - 1, ret, reg(UC_ARM_REG_SP)});
    probeReturn_ = ret;
}

void Machine::probeReturned()
{
    if (inFlight_.empty() || reg(UC_ARM_REG_SP) != inFlight_.back().sp) {
        return;  // the same address reached deeper in (or in an interrupt)
    }
    const InFlight &f = inFlight_.back();
    probes_[f.probe].calls[f.call].exit = cycles_;
    inFlight_.pop_back();
    probeReturn_ = inFlight_.empty() ? kNoReturn : inFlight_.back().returnAddress;
}

}  // namespace emu
