// SPDX-License-Identifier: Apache-2.0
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

MachineTarget::MachineTarget(Machine &machine, sim::Board &board, sim::Pacing *pacing, std::function<int()> endRun)
    : machine_(machine),
      board_(board),
      pacing_(pacing),
      endRun_(std::move(endRun))
{
}

MachineTarget::~MachineTarget()
{
    machine_.haltRequested = nullptr;
    if (pacing_ != nullptr) {
        pacing_->setHaltRequest(nullptr);
    }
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
    if (exitStatus_) {
        return Stop{Stop::Kind::Exited, 0, false, 0, *exitStatus_};
    }
    // Time stood still while the core was halted: the wall clock is
    // followed from now.
    if (pacing_ != nullptr) {
        pacing_->restart();
    }
    // The pacing asks too while it waits for the wall clock: a request it
    // sees stops the machine where it next looks.
    bool halt = false;
    auto requested = [&halt, &interruptRequested] { return halt = halt || interruptRequested(); };
    machine_.haltRequested = requested;
    if (pacing_ != nullptr) {
        pacing_->setHaltRequest(requested);
    }
    RunResult r = step ? machine_.stepOverInterrupts() : machine_.run();
    machine_.haltRequested = nullptr;
    if (pacing_ != nullptr) {
        pacing_->setHaltRequest(nullptr);
    }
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
    case RunResult::Reason::Ended:
        // The run ended by itself (its last pass, a signal): the program's
        // end, which the client hears of.
        exitStatus_ = endRun_ ? endRun_() : board_.finish().status;
        return Stop{Stop::Kind::Exited, 0, false, 0, *exitStatus_};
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

std::optional<int> serveDebugger(Machine &machine, sim::Board &board, std::uint16_t port, const DebuggedRun &run)
{
    const Cancelled cancelled = [&run] { return run.stopSignal() != 0; };
    auto stoppedBySignal = [&] {
        board.stop(sim::EndReason::Stopped, 128 + run.stopSignal());
        return run.endRun();
    };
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
        return stoppedBySignal();
    }
    SocketChannel channel(std::move(*client), cancelled);
    MachineTarget target(machine, board, run.pacing, run.endRun);
    Session session(target, channel);
    Session::End end = session.serve();
    if (target.exitStatus()) {
        return target.exitStatus();  // the run ended by itself; the client was told
    }
    // After a fault the machine cannot go on: a kill or a lost connection
    // ends the run with status 1, and so does a detach.
    auto ended = [&](int status) {
        board.stop(sim::EndReason::Stopped, status);
        return run.endRun();
    };
    bool faulted = target.fault().has_value();
    switch (end) {
    case Session::End::Killed:
        return ended(faulted ? 1 : 0);
    case Session::End::Disconnected:
        if (run.stopSignal() != 0) {
            // A signal while halted: the client hears of the end.
            int status = stoppedBySignal();
            session.exited(status);
            return status;
        }
        if (channel.stalled()) {
            std::fprintf(stderr, "bms-emu: the debugger took no reply for %lld s: its connection was dropped\n",
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSendLimit).count()));
        } else {
            std::fprintf(stderr, "bms-emu: the debugger's connection was closed\n");
        }
        return ended(1);
    case Session::End::Exited:
    case Session::End::Detached:
        break;
    }
    if (faulted) {
        return ended(1);
    }
    // Detached: the run goes on as without a debugger, following the wall
    // clock from here.
    target.removeAll();
    if (run.pacing != nullptr) {
        run.pacing->restart();
    }
    return std::nullopt;
}

}  // namespace emu::gdb
