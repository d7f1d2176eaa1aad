// SPDX-License-Identifier: Apache-2.0
// Time on the emulated board (emu/machine.h): the board's scheduler kept
// up with the core's cycles, the checks due between two instructions (the
// end of the run, a stop asked for, the no-progress watchdog), and sleep
// in WFI up to the next event.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>

#include "emu/machine.h"

namespace emu {

namespace {

std::string seconds(sim::Nanos t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(t.count()) / 1e9);
    return buf;
}

}  // namespace

void Machine::syncBoard()
{
    board_.scheduler().runUntil(config_.cycleModel.timeAt(cycles_));
    endIfBoardStopped();
}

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

Cycles Machine::skipLimit(Cycles quiet) const
{
    Cycles limit = std::min(stopCycles_, quiet);
    if (auto next = board_.scheduler().nextEventTime()) {
        limit = std::min(limit, config_.cycleModel.firstCycleAt(*next));
    }
    return limit;
}

bool Machine::checkBoundary(std::uint32_t address, bool inIt)
{
    syncBoard();
    if (stopping_) {
        return true;
    }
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
    if (stopRequested_.exchange(false)) {
        stopReason_ = RunResult::Reason::Interrupted;
        return stopBefore(address);
    }
    if (!inIt && haltRequested && haltRequested()) {
        stopReason_ = RunResult::Reason::Interrupted;
        return stopBefore(address);
    }
    // The next check: at the next event, and at least once per virtual
    // millisecond.
    checkAt_ = std::min(skipLimit(quiet), cycles_ + Cycles{config_.cycleModel.coreHz() / 1000});
    return takeInterrupt(address, inIt);
}

bool Machine::beforeAccess()
{
    if (stopping_) {
        return false;
    }
    cycles_ += config_.cycleModel.peripheralWait();
    syncBoard();
    checkAt_ = Cycles{};
    return !stopping_;
}

bool Machine::sleepInWfi(std::uint32_t wfiAt)
{
    sleepingAt_ = wfiAt;
    while (true) {
        syncBoard();
        if (stopping_) {
            return false;
        }
        if (vim_.anyPending()) {
            sleepingAt_.reset();
            checkAt_ = Cycles{};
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
        if (!board_.scheduler().nextEventTime()) {
            fault("the core waits in WFI at PC " + where(wfiAt) + " for an interrupt that nothing will raise");
            return false;
        }
        Cycles until = skipLimit(quiet);
        if (until > cycles_) {
            accounted_ += until - cycles_;
            cycles_ = until;
        }
    }
}

}  // namespace emu
