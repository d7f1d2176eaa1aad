#include "gdb/machine_target.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "emu/memory_map.h"
#include "gdb/session.h"

namespace emu::gdb {

namespace {

constexpr int kUcRegisters[kRegisterCount] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,   UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10,  UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR,
};

// The signal a fault of the run shows as in the debugger.
int faultSignal(const std::string &message)
{
    if (message.rfind("invalid instruction", 0) == 0 || message.find("undefined-instruction") != std::string::npos) {
        return SIGILL;
    }
    for (const char *memory : {"unmapped", "to flash", "no code memory", "not modelled", "abort"}) {
        if (message.find(memory) != std::string::npos) {
            return SIGSEGV;
        }
    }
    return SIGABRT;
}

}  // namespace

MachineTarget::MachineTarget(Machine &machine, sim::Board &board) : machine_(machine), board_(board) {}

MachineTarget::~MachineTarget()
{
    machine_.haltRequested = nullptr;
    board_.setHaltRequest(nullptr);
}

std::uint32_t MachineTarget::readRegister(int index)
{
    if (index < 0 || index >= kRegisterCount) {
        return 0;
    }
    return machine_.reg(kUcRegisters[index]);
}

bool MachineTarget::writeRegister(int index, std::uint32_t value)
{
    if (index < 0 || index >= kRegisterCount) {
        return false;
    }
    Registers state{};
    state[15] = readRegister(15);
    state[kCpsrIndex] = readRegister(kCpsrIndex);
    state[static_cast<std::size_t>(index)] = value;
    if ((index == 15 || index == kCpsrIndex) && !machine_.takesState(state[kCpsrIndex], state[15] & ~1U)) {
        return false;
    }
    return writeState(index, state);
}

bool MachineTarget::writeRegisters(const Registers &values)
{
    if (!machine_.takesState(values[kCpsrIndex], values[15] & ~1U)) {
        return false;
    }
    for (int i = 0; i < kRegisterCount; i++) {
        if (!writeState(i, values)) {
            return false;  // the engine refused one: a fault of the run
        }
    }
    return true;
}

bool MachineTarget::writeState(int index, const Registers &values)
{
    std::uint32_t value = values[static_cast<std::size_t>(index)];
    if (index == 15) {
        // The engine takes the state from bit 0 of a PC written to it: the
        // state cpsr is to have, which is written after it.
        value = (value & ~1U) | ((values[kCpsrIndex] & kCpsrT) != 0 ? 1U : 0U);
    }
    return machine_.setReg(kUcRegisters[index], value);
}

bool MachineTarget::readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length)
{
    auto bytes = machine_.readMemory(address, length);
    if (!bytes) {
        return false;
    }
    std::copy(bytes->begin(), bytes->end(), out);
    return true;
}

bool MachineTarget::writeMemory(std::uint32_t address, const std::uint8_t *in, std::uint32_t length)
{
    // RAM only: breakpoints need no code written, and the image stays as
    // it was loaded.
    if (!inRam(address, length)) {
        return false;
    }
    return machine_.writeMemory(address, std::string(in, in + length));
}

bool MachineTarget::setBreakpoint(BreakKind kind, std::uint32_t address, std::uint32_t length, bool present)
{
    if (kind == BreakKind::Software || kind == BreakKind::Hardware) {
        // The machine checks the PC before each instruction: no instruction
        // in flash is replaced, so both kinds are the same to it.
        address &= ~1U;
        int &count = codeBreaks_[address];
        count += present ? 1 : -1;
        if (count <= 0) {
            codeBreaks_.erase(address);
            machine_.setBreakpoint(address, false);
        } else if (present && count == 1) {
            machine_.setBreakpoint(address, true);
        }
        return true;
    }
    bool reads = kind == BreakKind::Read || kind == BreakKind::Access;
    bool writes = kind == BreakKind::Write || kind == BreakKind::Access;
    auto key = std::make_tuple(address, length, reads, writes);
    if (present == (watches_.count(key) != 0)) {
        return true;
    }
    try {
        machine_.setWatchpoint(address, length, reads, writes, present);
    } catch (const std::runtime_error &) {
        return false;
    }
    if (present) {
        watches_.insert(key);
    } else {
        watches_.erase(key);
    }
    return true;
}

void MachineTarget::removeAll()
{
    for (const auto &[address, count] : codeBreaks_) {
        machine_.setBreakpoint(address, false);
    }
    codeBreaks_.clear();
    for (const auto &[address, length, reads, writes] : watches_) {
        machine_.setWatchpoint(address, length, reads, writes, false);
    }
    watches_.clear();
}

Stop MachineTarget::resume(bool step, const std::function<bool()> &interruptRequested)
{
    if (fault_) {
        return *fault_;
    }
    // Time stood still while the core was halted: the wall clock is
    // followed from now.
    board_.restartPacing();
    // The board asks too while it waits for the wall clock: a request it
    // sees stops the machine where it next looks.
    bool halt = false;
    auto requested = [&halt, &interruptRequested] { return halt = halt || interruptRequested(); };
    machine_.haltRequested = requested;
    board_.setHaltRequest(requested);
    RunResult r = step ? machine_.stepOverInterrupts() : machine_.run();
    machine_.haltRequested = nullptr;
    board_.setHaltRequest(nullptr);
    switch (r.reason) {
    case RunResult::Reason::Breakpoint:
        return Stop{Stop::Kind::Breakpoint};
    case RunResult::Reason::Watchpoint:
        return Stop{Stop::Kind::Watchpoint, r.address, r.write};
    case RunResult::Reason::Stepped:
        return Stop{Stop::Kind::Step};
    case RunResult::Reason::Interrupted:
    case RunResult::Reason::CycleLimit:
        return Stop{Stop::Kind::Interrupted};
    case RunResult::Reason::Fault:
        break;
    }
    std::fprintf(stderr, "bms-emu: %s\n", r.message.c_str());
    Stop stop{Stop::Kind::Fault};
    stop.signal = faultSignal(r.message);
    stop.message = "bms-emu: " + r.message;
    fault_ = stop;
    return stop;
}

void serveDebugger(Machine &machine, sim::Board &board, std::uint16_t port, const std::function<int()> &stopSignal)
{
    const Cancelled cancelled = [&stopSignal] { return stopSignal() != 0; };
    std::optional<FileDescriptor> client;
    {
        // One client: the listener is closed once it has come, so that
        // another one is refused rather than left waiting.
        Listener listener(port);
        std::fprintf(stderr, "bms-emu: waiting for the debugger on 127.0.0.1:%u\n", unsigned{listener.port()});
        std::fflush(stderr);
        client = listener.accept(cancelled);
    }
    if (!client) {
        board.finish(128 + stopSignal());
    }
    SocketChannel channel(std::move(*client), cancelled);
    MachineTarget target(machine, board);
    Session session(target, channel);
    // A run that ends by itself (--passes, a signal) tells the client.
    board.onFinish = [&session](int status) { session.exited(status); };
    Session::End end = session.serve();
    board.onFinish = nullptr;
    bool faulted = target.fault().has_value();
    switch (end) {
    case Session::End::Killed:
        board.finish(faulted ? 1 : 0);
    case Session::End::Disconnected:
        if (int signal = stopSignal(); signal != 0) {
            session.exited(128 + signal);  // a signal while halted: the client hears of the end
            board.finish(128 + signal);
        }
        if (channel.stalled()) {
            std::fprintf(stderr, "bms-emu: the debugger took no reply for %lld s: its connection was dropped\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSendLimit).count()));
        } else {
            std::fprintf(stderr, "bms-emu: the debugger's connection was closed\n");
        }
        board.finish(1);
    case Session::End::Detached:
        break;
    }
    if (faulted) {
        board.finish(1);
    }
    // Detached: the run goes on as without a debugger, following the wall
    // clock from here.
    target.removeAll();
    board.restartPacing();
    RunResult result = machine.run();
    std::fprintf(stderr, "bms-emu: %s\n", result.message.c_str());
    board.finish(1);
}

}  // namespace emu::gdb
