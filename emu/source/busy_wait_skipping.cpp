// SPDX-License-Identifier: Apache-2.0
// Busy waits accounted instead of run (emu/machine.h, busy_waits.h): the
// countdown loops of the delay routines, the image's polling loops and
// branches to themselves; their passes up to the next thing the core must
// see are added in bulk, unless a debugger would see them run.
#include <unicorn/unicorn.h>

#include "emu/machine.h"
#include "emu/memory_map.h"

namespace emu {

void Machine::markBusyWaits()
{
    const auto &countdowns = waits_.countdowns();
    for (std::size_t i = 0; i < countdowns.size(); i++) {
        mark(countdowns[i].entry).countdownEntry = static_cast<int>(i);
        mark(countdowns[i].loop.head).countdownHead = static_cast<int>(i);
    }
    const auto &polls = waits_.polls();
    for (std::size_t i = 0; i < polls.size(); i++) {
        mark(polls[i].head).pollHead = static_cast<int>(i);
    }
}

std::optional<CountdownLoop> Machine::countdownLoop(const std::string &routine) const
{
    for (const auto &c : waits_.countdowns()) {
        if (c.routine == routine) {
            return c.loop;
        }
    }
    return std::nullopt;
}

bool Machine::skipBusyWait(const Mark &m, std::uint32_t address, bool inIt)
{
    // checkAt_ 0 here: a masked interrupt is pending, and the loop runs as
    // it is.
    if (m.countdownHead >= 0 && m.countdownHead == armedCountdown_ && config_.skipDelays && checkAt_ != Cycles{} &&
        !countdownSeen(static_cast<std::size_t>(m.countdownHead))) {
        if (accountPasses(waits_.accountCountdown(static_cast<std::size_t>(m.countdownHead), waitContext()), address,
                          inIt)) {
            return true;
        }
    }
    if (m.pollHead >= 0 && config_.skipPolls && checkAt_ != Cycles{} &&
        !pollSeen(static_cast<std::size_t>(m.pollHead))) {
        if (accountPasses(waits_.accountPoll(static_cast<std::size_t>(m.pollHead), waitContext()), address, inIt)) {
            return true;
        }
    }
    return false;
}

bool Machine::accountPasses(Cycles passes, std::uint32_t address, bool inIt)
{
    cycles_ += passes;
    accounted_ += passes;
    return passes != Cycles{} && cycles_ >= checkAt_ && checkBoundary(address, inIt);
}

// At a branch to itself, come round once already: nothing changes until an
// event, so the passes up to it are accounted at once.
bool Machine::skipIdleLoop(Slot slot)
{
    if (checkAt_ == Cycles{}) {
        return false;
    }
    Cycles perPass = Cycles{slot.cycles} + config_.cycleModel.takenBranch();
    Cycles limit = skipLimit();
    if (limit <= cycles_ || limit == Cycles::max()) {
        return false;
    }
    std::uint64_t passes = (limit - cycles_) / perPass;
    if (passes == 0) {
        return false;
    }
    cycles_ += perPass * passes;
    accounted_ += perPass * passes;
    return true;
}

WaitContext Machine::waitContext() const
{
    WaitContext at;
    at.now = cycles_;
    at.limit = skipLimit();
    at.reg = [this](int n) { return engine_->general(n); };
    at.word = [this](std::uint32_t address) -> std::optional<PolledWord> {
        if (watched(address, 4)) {
            return std::nullopt;  // the debugger sees every read: the loop runs
        }
        if (inRam(address, 4) && (address & 3U) == 0) {
            return PolledWord{*memory_->word(address), false};
        }
        if (auto v = bus_->peek(address)) {
            return PolledWord{*v, true};
        }
        return std::nullopt;
    };
    return at;
}

}  // namespace emu
