// SPDX-License-Identifier: Apache-2.0
// The debug server on the emulated board: the Machine as a DebugTarget, and
// bms-emu's --gdb mode.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "emu/machine.h"
#include "gdb/socket.h"
#include "gdb/target.h"
#include "sim/board.h"
#include "sim/pacing.h"

namespace emu::gdb {

class MachineTarget : public DebugTarget {
public:
    // pacing is the runner's, paused while the core is halted (null: an
    // unpaced run). endRun ends the board's run and gives the program's
    // exit status, once the run stops by itself while the core runs (its
    // last pass, a signal); without it the outcome's status is taken.
    MachineTarget(Machine &machine, sim::Board &board, sim::Pacing *pacing = nullptr, std::function<int()> endRun = {});
    ~MachineTarget() override;
    MachineTarget(const MachineTarget &) = delete;
    MachineTarget &operator=(const MachineTarget &) = delete;

    std::uint32_t readRegister(int index) override;
    // The PC's bit 0 is not the state: a write of the PC keeps the core in
    // ARM or Thumb state, as cpsr's T bit says. The PC and cpsr take what
    // the machine allows a debugger (Machine::takesState).
    bool writeRegister(int index, std::uint32_t value) override;
    bool writeRegisters(const Registers &values) override;
    bool readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length) override;
    bool writeMemory(std::uint32_t address, const std::uint8_t *in, std::uint32_t length) override;
    bool setBreakpoint(BreakKind kind, std::uint32_t address, std::uint32_t length, bool present) override;
    Stop resume(bool step, const std::function<bool()> &interruptRequested) override;

    // Takes out every breakpoint and watchpoint still in the machine.
    void removeAll();
    // The fault that ended the run, once there was one: the machine cannot
    // go on after it.
    const std::optional<Stop> &fault() const { return fault_; }
    // The program's exit status, once its run ended while the core ran.
    const std::optional<int> &exitStatus() const { return exitStatus_; }

private:
    // Writes register index from values, whose cpsr the core is to have.
    bool writeState(int index, const Registers &values);

    Machine &machine_;
    sim::Board &board_;
    sim::Pacing *pacing_;
    std::function<int()> endRun_;
    std::map<std::uint32_t, int> codeBreaks_;  // software and hardware ones share the machine's
    std::set<std::tuple<std::uint32_t, std::uint32_t, bool, bool>> watches_;
    std::optional<Stop> fault_;
    std::optional<int> exitStatus_;
};

// What bms-emu --gdb needs of the runner around it.
struct DebuggedRun {
    sim::Pacing *pacing = nullptr;  // the wall-clock pacing (null: unpaced)
    // The signal that asked the program to end (0 while none has).
    std::function<int()> stopSignal;
    // Ends the board's run (Board::finish) and gives the program's exit
    // status.
    std::function<int()> endRun;
};

// bms-emu --gdb PORT: listens on 127.0.0.1:PORT (0: a free port), names the
// port on stderr, serves one debugger with the core halted at reset.
// Returns the program's exit status when the session ended the run: a kill
// (status 0, or 1 after a fault), a lost connection (status 1) or a client
// that stops reading (SocketChannel::send), a signal that asked the
// program to end (128 plus its number, whether listening, halted or
// running), or the run's own end while the core ran (its last pass); a
// client is told of the end with a 'W' stop reply. Returns nullopt after a
// detach: the run goes on without the debugger, as the caller runs it.
// Throws std::runtime_error when it cannot listen.
std::optional<int> serveDebugger(Machine &machine, sim::Board &board, std::uint16_t port, const DebuggedRun &run);

}  // namespace emu::gdb
