// SPDX-License-Identifier: Apache-2.0
// The core's state as a debugger reads and changes it (emu/machine.h):
// registers, flash and RAM, and the checkpoints to go back to.
#include <unicorn/unicorn.h>

#include <cstring>

#include "emu/machine.h"
#include "emu/memory_map.h"
#include "exception_vectors.h"

namespace emu {

namespace {

// What a debugger's write of CPSR leaves as it is (Machine::takesState).
constexpr std::uint32_t kCpsrFixed = vectors::kCpsrItAndJ | 0x00F00000U | kCpsrE;

}  // namespace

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

bool Machine::takesState(std::uint32_t cpsr, std::uint32_t pc) const
{
    bool aligned = (cpsr & kCpsrT) != 0 || (pc & 3U) == 0;
    return Engine::modeExists(cpsr) && ((cpsr ^ engine_->reg(UC_ARM_REG_CPSR)) & kCpsrFixed) == 0 && aligned;
}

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
    flashWritten_ = true;
    // New code: decoded again, and translated again by the engine.
    code_.flashWritten(address, length);
    uc_ctl_remove_cache(engine_->get(), address, std::uint64_t{address} + length);
    return true;
}

Machine::Checkpoint::Checkpoint(Machine &machine)
    : registers_(machine.engine_->get()),
      ram_(machine.memory_->ram(), machine.memory_->ram() + kRamSize),
      runs_(machine.runs_),
      sleepingAt_(machine.sleepingAt_),
      fault_(machine.fault_),
      flashWritten_(machine.flashWritten_)
{
    machine.engine_->save(registers_);
}

std::unique_ptr<Machine::Checkpoint> Machine::checkpoint()
{
    return std::unique_ptr<Checkpoint>(new Checkpoint(*this));
}

bool Machine::restore(const Checkpoint &checkpoint)
{
    if (checkpoint.runs_ != runs_ || checkpoint.flashWritten_ != flashWritten_) {
        return false;
    }
    engine_->restore(checkpoint.registers_);
    std::memcpy(memory_->ram(), checkpoint.ram_.data(), kRamSize);
    uc_ctl_remove_cache(engine_->get(), kRamBase, std::uint64_t{kRamBase} + kRamSize);
    sleepingAt_ = checkpoint.sleepingAt_;
    fault_ = checkpoint.fault_;
    return true;
}

}  // namespace emu
