// SPDX-License-Identifier: Apache-2.0
// Exception entry (emu/machine.h): a pending interrupt request taken
// between two instructions, and the entry of IRQ, FIQ and SVC the way the
// core enters them.
#include <unicorn/unicorn.h>

#include "emu/machine.h"
#include "exception_vectors.h"

namespace emu {

bool Machine::takeInterrupt(std::uint32_t address, bool inIt)
{
    auto fiq = vim_.pendingChannel(true);
    auto irq = vim_.pendingChannel(false);
    if (!fiq && !irq) {
        return false;
    }
    std::uint32_t cpsr = engine_->reg(UC_ARM_REG_CPSR);
    if (!inIt && fiq && (cpsr & kCpsrF) == 0) {
        enterException(Exception::Fiq, address, cpsr);
        return true;
    }
    if (!inIt && irq && (cpsr & kCpsrI) == 0) {
        enterException(Exception::Irq, address, cpsr);
        return true;
    }
    checkAt_ = Cycles{};  // masked (or inside an IT block): look again before the next instruction
    return false;
}

void Machine::enterException(Exception kind, std::uint32_t returnAddress, std::uint32_t cpsr)
{
    std::uint32_t mode = vectors::kModeIrq;
    std::uint32_t vector = vectors::kIrq;
    std::uint32_t lr = returnAddress + 4;  // IRQ and FIQ handlers return with SUBS PC, LR, #4
    std::uint32_t masks = kCpsrI | kCpsrA;
    std::uint32_t origin = returnAddress;
    if (kind == Exception::Fiq) {
        mode = vectors::kModeFiq;
        vector = vectors::kFiq;
        masks |= kCpsrF;
    } else if (kind == Exception::Svc) {
        mode = vectors::kModeSvc;
        vector = vectors::kSvc;
        lr = returnAddress;  // the instruction after the SVC
        masks = kCpsrI;
        origin = returnAddress - ((cpsr & kCpsrT) != 0 ? 2 : 4);
    }
    // The new CPSR first: it switches to the mode's banked SPSR and LR.
    std::uint32_t next = (cpsr & ~(kCpsrModeMask | kCpsrT | vectors::kCpsrItAndJ)) | mode | masks;
    setReg(UC_ARM_REG_CPSR, next);
    setReg(UC_ARM_REG_SPSR, cpsr);
    setReg(UC_ARM_REG_LR, lr);
    setReg(UC_ARM_REG_PC, vector);
    lastException_ = std::make_pair(kind, origin);
    itLeft_ = 0;
    if (stepsLeft_ > 0 && !stepReturn_) {
        if (overInterrupts_ && kind != Exception::Svc) {
            // An interrupt before the stepped instruction: its handler runs
            // in full, and the step goes on where it returns to.
            stepReturn_ = std::make_pair(returnAddress, cpsr & kCpsrModeMask);
        } else {
            stepsLeft_ = 2;  // the exception entry was the step
        }
        checkAt_ = Cycles{};
    }
}

}  // namespace emu
