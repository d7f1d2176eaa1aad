// SPDX-License-Identifier: Apache-2.0
// The run loop (emu/machine.h): the engine runs the core from the PC, and
// before every instruction the code hook adds its cycles. The fast path
// does nothing more; a marked address, a due check between instructions
// or a debugger's stop takes the slow path, which may keep the
// instruction from running now (the engine is stopped, or the PC moved
// to an exception vector).
#include <unicorn/unicorn.h>

#include "emu/machine.h"
#include "sim/fatal_signal.h"

namespace emu {

namespace {

// Address uc_emu_start is told to stop at: odd, so never an instruction.
constexpr std::uint64_t kNoExit = 0xFFFFFFFFU;

}  // namespace

RunResult Machine::run(Cycles limit) { return runCore(limit); }

RunResult Machine::runUntil(const std::vector<std::uint32_t> &addresses, Cycles limit)
{
    for (std::uint32_t a : addresses) {
        runTo_.push_back(a & ~1U);
        mark(a & ~1U).breakpoint = true;
    }
    RunResult r = runCore(limit);
    for (std::uint32_t a : runTo_) {
        mark(a).breakpoint = breakpoints_.count(a) != 0;
        unmarkIfEmpty(a);
    }
    runTo_.clear();
    return r;
}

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

RunResult Machine::runCore(Cycles limit)
{
    runs_++;
    stopCycles_ = limit;
    checkAt_ = Cycles{};
    stopping_ = false;
    if (stopReason_ == RunResult::Reason::Watchpoint) {
        watchHit_.reset();  // reported; one the last run ended before reporting stops this one at once
    }
    stopReason_.reset();
    resumeAt_ = engine_->reg(UC_ARM_REG_PC);
    if (sleepingAt_ && !sleepInWfi(*sleepingAt_)) {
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
            err = uc_emu_start(engine_->get(), pc | (thumb ? 1U : 0U), kNoExit, 0, 0);
        }
        if (fault_ || stopReason_) {
            return result();
        }
        std::uint32_t at = engine_->reg(UC_ARM_REG_PC);
        thumb = engine_->thumb();
        if (err != UC_ERR_OK) {
            return engineStopped(err, at, thumb);
        }
        // The engine stops by itself after WFI: the core sleeps until an
        // interrupt request is pending.
        std::uint32_t wfiAt = at - (thumb ? 2 : 4);
        bool wfi = thumb ? memory_->halfword(wfiAt) == std::optional<std::uint16_t>(0xBF30U)
                         : memory_->word(wfiAt) == std::optional<std::uint32_t>(0xE320F003U);
        if (!wfi) {
            return {RunResult::Reason::Fault, "the emulator stopped for no known reason at PC " + where(at)};
        }
        if (!sleepInWfi(wfiAt)) {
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
    if (stopping_) {
        return;
    }
    try {
        // A store of the last instruction to a completion flag: the
        // waveform shows it at the cycle that instruction ended.
        if (flags_.changed()) {
            flagsChanged();
        }
        Slot slot = code_.at(address, size, [this] { return engine_->thumb(); });
        if (address != nextPc_) {
            cycles_ += config_.cycleModel.takenBranch();
        }
        bool inIt = itLeft_ > 0;
        if (cycles_ >= checkAt_ || (slot.flags & DecodeCache::kSlow) != 0 || address == probes_.returnAddress()) {
            if (slowPath(address, slot, inIt)) {
                return;  // the instruction does not run now
            }
        }
        cycles_ += Cycles{slot.cycles};
        if (inIt) {
            itLeft_--;
        }
        if ((slot.flags & DecodeCache::kItMask) != 0) {
            itLeft_ = (slot.flags & DecodeCache::kItMask) >> DecodeCache::kItShift;
        }
        prevPc_ = pc_;
        pc_ = address;
        nextPc_ = address + size;
        resumeAt_ = Probes::kNone;
        if (stepsLeft_ > 0) {
            if (!stepReturn_) {
                stepsLeft_ = 2;  // one ran: stop before the next
            }
            checkAt_ = Cycles{};
        }
    } catch (const std::exception &e) {
        fault(std::string("internal error: ") + e.what());
    }
}

void Machine::flagsChanged()
{
    syncBoard();
    if (stopping_) {
        return;
    }
    flags_.publish(board_);
}

bool Machine::slowPath(std::uint32_t address, Slot slot, bool inIt)
{
    if ((stepsLeft_ > 1 || stepReturn_ || watchHit_) && debugStop(address, inIt)) {
        return true;
    }
    if (cycles_ >= checkAt_ && checkBoundary(address, inIt)) {
        return true;
    }
    if (address == probes_.returnAddress()) {
        probes_.reached(cycles_, engine_->reg(UC_ARM_REG_SP));
    }
    if ((slot.flags & DecodeCache::kMarked) != 0) {
        const Mark m = marks_.at(address);
        if (m.breakpoint && address != resumeAt_ && !inIt) {
            stopReason_ = RunResult::Reason::Breakpoint;
            return stopBefore(address);
        }
        if (m.parkingLoop >= 0) {
            faultParked(m.parkingLoop, address);
            return true;
        }
        if (m.countdownEntry >= 0) {
            armedCountdown_ = m.countdownEntry;
        }
        if (m.receptionEntry) {
            syncBoard();
            if (stopping_) {
                return true;
            }
            board_.bus().publish(sim::ReceptionArmed{board_.scheduler().now(), engine_->reg(UC_ARM_REG_R1)});
        }
        if (m.probedEntry >= 0) {
            probes_.entered(static_cast<std::size_t>(m.probedEntry), cycles_, engine_->reg(UC_ARM_REG_R0),
                            engine_->reg(UC_ARM_REG_R1), engine_->reg(UC_ARM_REG_LR), engine_->reg(UC_ARM_REG_SP));
        }
        if (skipBusyWait(m, address, inIt)) {
            return true;
        }
    }
    if ((slot.flags & DecodeCache::kSelfBranch) != 0 && pc_ == address && config_.skipPolls &&
        !debuggerSees(address, address + 1) && skipIdleLoop(slot) && cycles_ >= checkAt_ &&
        checkBoundary(address, inIt)) {
        return true;
    }
    if (watchHit_) {
        checkAt_ = Cycles{};  // stop after the IT block it came in
    }
    return false;
}

}  // namespace emu
