// SPDX-License-Identifier: Apache-2.0
// What the debug server needs of a target: a halted ARM core's registers and
// memory, breakpoints and watchpoints, and resuming it until it stops.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace emu::gdb {

// The core registers in the order of the 'g' packet: r0-r12, sp, lr, pc,
// then cpsr.
constexpr int kRegisterCount = 17;
constexpr int kCpsrIndex = 16;
using Registers = std::array<std::uint32_t, kRegisterCount>;

// Numbers as in the Z/z packets.
enum class BreakKind { Software = 0, Hardware = 1, Write = 2, Read = 3, Access = 4 };

struct Stop {
    enum class Kind {
        Breakpoint,   // before the instruction at a breakpoint (the PC)
        Watchpoint,   // after an instruction that made a watched access
        Step,         // one instruction done
        Interrupted,  // the client asked (interruptRequested returned true)
        Fault,        // the program cannot go on: signal and message say why
        Exited,       // the program ended with status
    };
    Kind kind;
    std::uint32_t dataAddress = 0;  // Watchpoint: the first watched byte accessed
    bool write = false;             // Watchpoint: the access was a write
    int signal = 0;                 // Fault: a POSIX signal number for the client
    int status = 0;                 // Exited
    std::string message{};          // Fault: one line
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    // Registers by index (0-15: r0-r15, kCpsrIndex: cpsr). A write is
    // false when the register cannot hold the value (a core takes only
    // some values of cpsr); then nothing is written.
    virtual std::uint32_t readRegister(int index) = 0;
    virtual bool writeRegister(int index, std::uint32_t value) = 0;
    // Writes all registers in index order, or none when one of the values
    // cannot be held (false).
    virtual bool writeRegisters(const Registers &values) = 0;
    // All or nothing: false when any byte of the range cannot be accessed.
    virtual bool readMemory(std::uint32_t address, std::uint8_t *out, std::uint32_t length) = 0;
    virtual bool writeMemory(std::uint32_t address, const std::uint8_t *in, std::uint32_t length) = 0;
    // Inserts (present) or removes a breakpoint or watchpoint; length is the
    // watched range or the breakpoint's instruction size. False when the
    // target cannot do it.
    virtual bool setBreakpoint(BreakKind kind, std::uint32_t address, std::uint32_t length, bool present) = 0;
    // Runs (or steps one instruction) until something stops it. The target
    // calls interruptRequested often while it runs and stops as Interrupted
    // once it returns true.
    virtual Stop resume(bool step, const std::function<bool()> &interruptRequested) = 0;
};

}  // namespace emu::gdb
