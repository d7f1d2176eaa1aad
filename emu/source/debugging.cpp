// SPDX-License-Identifier: Apache-2.0
// The machine's debugging (emu/machine.h): the steps, breakpoints,
// watchpoints, and what a debugger sees of the busy waits. The run loop
// (run_loop.cpp) calls debugStop, and the busy-wait accounting
// (busy_wait_skipping.cpp) asks these before it accounts a wait.
#include <unicorn/unicorn.h>

#include <algorithm>

#include "emu/machine.h"
#include "emu/memory_map.h"

namespace emu {

namespace {

void watchHook(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *user)
{
    const auto *watch = static_cast<const Machine::Watch *>(user);
    watch->machine->onWatchedAccess(*watch, type == UC_MEM_WRITE, address, size);
}

}  // namespace

RunResult Machine::step()
{
    stepsLeft_ = 1;
    stepReturn_.reset();
    RunResult r = runCore(Cycles::max());
    stepsLeft_ = 0;
    stepReturn_.reset();
    return r;
}

RunResult Machine::stepOverInterrupts()
{
    overInterrupts_ = true;
    RunResult r = step();
    overInterrupts_ = false;
    return r;
}

void Machine::setBreakpoint(std::uint32_t address, bool present)
{
    address &= ~1U;
    if (present) {
        breakpoints_.insert(address);
    } else {
        breakpoints_.erase(address);
    }
    // The code hook's slow path looks at it (a runUntil address stays).
    bool runTo = std::find(runTo_.begin(), runTo_.end(), address) != runTo_.end();
    mark(address).breakpoint = present || runTo;
    unmarkIfEmpty(address);
}

void Machine::setWatchpoint(std::uint32_t address, std::uint32_t length, bool reads, bool writes, bool present)
{
    if (!present) {
        auto it = std::find_if(watches_.begin(), watches_.end(), [&](const std::unique_ptr<Watch> &w) {
            return w->address == address && w->length == length && w->reads == reads && w->writes == writes;
        });
        if (it != watches_.end()) {
            engine_->unhook((*it)->hook);
            watches_.erase(it);
        }
        if (watches_.empty()) {
            watchHit_.reset();
        }
        return;
    }
    auto watch = std::make_unique<Watch>(Watch{this, address, std::max(length, 1U), reads, writes, 0});
    // The engine matches an access by its first byte: an access of up to 8
    // bytes that starts before the range may still overlap it.
    std::uint64_t first = address >= 7 ? address - 7U : 0;
    std::uint64_t last = std::uint64_t{address} + watch->length - 1;
    int types = (reads ? UC_HOOK_MEM_READ : 0) | (writes ? UC_HOOK_MEM_WRITE : 0);
    watch->hook = engine_->hook(types, reinterpret_cast<void *>(&watchHook), watch.get(), first, last);
    watches_.push_back(std::move(watch));
}

void Machine::onWatchedAccess(const Watch &watch, bool write, std::uint64_t address, int size)
{
    std::uint64_t end = address + static_cast<std::uint64_t>(std::max(size, 1));
    if (stopping_ || watchHit_ || end <= watch.address || address >= std::uint64_t{watch.address} + watch.length) {
        return;
    }
    auto at = static_cast<std::uint32_t>(std::max<std::uint64_t>(address, watch.address));
    RunResult hit{RunResult::Reason::Watchpoint, ""};
    hit.address = at;
    hit.size = static_cast<std::uint32_t>(size);
    hit.write = write;
    watchHit_ = hit;
    checkAt_ = Cycles{};  // the next instruction looks at it
}

// Before the instruction at address, while a step runs or after a watched
// access: true when the run stops here. Never inside an IT block: the stop
// waits for its end.
bool Machine::debugStop(std::uint32_t address, bool inIt)
{
    if (inIt) {
        return false;
    }
    if (watchHit_) {
        stopReason_ = RunResult::Reason::Watchpoint;
        return stopBefore(address);
    }
    if (stepReturn_ && address == stepReturn_->first &&
        (engine_->reg(UC_ARM_REG_CPSR) & kCpsrModeMask) == stepReturn_->second) {
        // Back from the handler, at the instruction to step: a breakpoint
        // here is the one the step started at.
        stepReturn_.reset();
        resumeAt_ = address;
        return false;
    }
    if (stepsLeft_ > 1) {
        stopReason_ = RunResult::Reason::Stepped;
        return stopBefore(address);
    }
    return false;
}

// Whether the debugger would see the code [first, end) run: while
// stepping, or with a breakpoint (or a runUntil address) in it.
bool Machine::debuggerSees(std::uint32_t first, std::uint32_t end) const
{
    if (stepsLeft_ > 0) {
        return true;
    }
    auto bp = breakpoints_.lower_bound(first);
    if (bp != breakpoints_.end() && *bp < end) {
        return true;
    }
    return std::any_of(runTo_.begin(), runTo_.end(), [&](std::uint32_t a) { return a >= first && a < end; });
}

bool Machine::watched(std::uint32_t address, std::uint32_t length) const
{
    return std::any_of(watches_.begin(), watches_.end(), [&](const std::unique_ptr<Watch> &w) {
        return address < std::uint64_t{w->address} + w->length && w->address < std::uint64_t{address} + length;
    });
}

// A countdown loop runs for real while the debugger would see its code or
// its count.
bool Machine::countdownSeen(std::size_t n) const
{
    const CountdownLoop &loop = waits_.countdowns()[n].loop;
    if (debuggerSees(loop.head, loop.exit)) {
        return true;
    }
    std::uint32_t count = engine_->general(loop.baseRegister) + static_cast<std::uint32_t>(loop.offset);
    return watched(count, 4);
}

// A polling loop runs for real while the debugger would see its code; a
// watch on a word it reads stops the accounting where the word is read
// (waitContext).
bool Machine::pollSeen(std::size_t n) const
{
    const PollLoop &loop = waits_.polls()[n];
    if (stepsLeft_ > 0) {
        return true;
    }
    return std::any_of(loop.path.begin(), loop.path.end(),
                       [&](const PollLoop::Step &step) { return debuggerSees(step.address, step.address + 1); });
}

}  // namespace emu
