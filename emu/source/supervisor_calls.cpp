// SPDX-License-Identifier: Apache-2.0
// Supervisor calls (emu/machine.h): the engine's interrupt hook. An SVC
// that is a semihosting call writes to the board's console; any other
// enters the SVC exception; the core's other exceptions are faults.
#include <unicorn/unicorn.h>

#include "emu/machine.h"

namespace emu {

namespace {

constexpr std::uint32_t kExcpSwi = 2;  // Unicorn's number for SVC

}  // namespace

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

void Machine::consoleWrite(const std::string &text)
{
    syncBoard();
    lastOutput_ = config_.cycleModel.timeAt(cycles_);
    if (onConsole) {
        onConsole(text.data(), text.size());
    }
    board_.consoleWrite(text.data(), text.size());
    endIfBoardStopped();
    checkAt_ = Cycles{};
}

}  // namespace emu
