// SPDX-License-Identifier: Apache-2.0
#include "emu/busy_waits.h"

#include <algorithm>

#include "emu/memory_map.h"

namespace emu {

// Finds the countdown and polling loops in the image's flash functions once, then works out how
// many of their passes fit before a limit so that they need not run. The constructor either
// searches or takes over the loops of an earlier instance; the account functions then take an
// index into those loops and return the cycles to add, zero meaning that the loop must run.
BusyWaits::BusyWaits(const ElfImage &image, GuestMemory &memory, const std::vector<std::string> &countdownRoutines,
                     const CodeCycles &codeCycles, const CycleModel &model, std::shared_ptr<const Loops> earlier)
    : memory_(memory),
      model_(model)
{
    // The earlier result holds only for the same image object and the same routine names in the
    // same order. The cost calls of that search are repeated, so that codeCycles still sees each
    // address.
    if (earlier && earlier->image == &image && earlier->routines == countdownRoutines) {
        for (const auto &[address, thumb] : earlier->costed) {
            codeCycles(address, thumb);
        }
        loops_ = std::move(earlier);
        return;
    }
    auto found = std::make_shared<Loops>();
    found->image = &image;
    found->routines = countdownRoutines;
    // Records each costed address along with its state, for the replay above in a later instance.
    CodeCycles costing = [&codeCycles, &found](std::uint32_t a, bool thumb) {
        found->costed.emplace_back(a, thumb);
        return codeCycles(a, thumb);
    };
    CodeFetch fetch = [&memory](std::uint32_t a) { return memory.code(a); };
    for (const std::string &name : countdownRoutines) {
        auto sym = image.symbol(name);
        if (!sym || !sym->function || sym->size == 0 || !inFlash(sym->address, sym->size)) {
            continue;
        }
        bool thumb = sym->thumb;
        InsnCycles cycles = [&costing, thumb](std::uint32_t a) { return costing(a, thumb); };
        if (auto loop = findCountdownLoop(sym->address, sym->size, thumb, fetch, cycles, model)) {
            found->countdowns.push_back(Countdown{name, sym->address, *loop});
        }
    }
    for (const auto &[address, sym] : image.functions()) {
        if (sym.size == 0 || !inFlash(sym.address, sym.size)) {
            continue;
        }
        bool thumb = sym.thumb;
        InsnCycles cycles = [&costing, thumb](std::uint32_t a) { return costing(a, thumb); };
        for (PollLoop &loop : findPollLoops(sym.address, sym.size, thumb, fetch, cycles, model)) {
            // A branch to itself is the machine's idle loop already.
            bool idle = loop.path.size() == 1 && loop.path[0].op.kind == SimpleOp::Kind::Branch;
            if (!idle) {
                found->polls.push_back(std::move(loop));
            }
        }
    }
    loops_ = std::move(found);
}

Cycles BusyWaits::accountCountdown(std::size_t n, const WaitContext &at)
{
    const CountdownLoop &loop = loops_->countdowns[n].loop;
    std::uint32_t address = at.reg(loop.baseRegister) + static_cast<std::uint32_t>(loop.offset);
    auto count = inRam(address, 4) && (address & 3U) == 0 ? memory_.word(address) : std::nullopt;
    if (!count || at.limit <= at.now) {
        return Cycles{};
    }
    // Whole passes only, bounded by the count and by the time left: a count of 1000 with 5000
    // cycles left at 7 a pass gives 714.
    std::uint64_t passes = std::min<std::uint64_t>(*count, (at.limit - at.now) / loop.cyclesPerPass);
    if (passes == 0) {
        return Cycles{};
    }
    // The loop reloads its count from memory, so lowering the word is enough. With the count down
    // to 0, the last pass, whose branch is not taken, still runs for real.
    memory_.putWord(address, *count - static_cast<std::uint32_t>(passes));
    countdownPasses_ += passes;
    return loop.cyclesPerPass * passes;
}

Cycles BusyWaits::accountPoll(std::size_t n, const WaitContext &at)
{
    if (at.limit <= at.now) {
        return Cycles{};
    }
    auto perPass = nextPassCycles(loops_->polls[n], at.reg, at.word, model_);
    if (!perPass) {
        return Cycles{};
    }
    // No count bounds a poll, only the limit. If less than one pass fits, passes is 0 and so is
    // the result.
    std::uint64_t passes = (at.limit - at.now) / *perPass;
    pollPasses_ += passes;
    pollCycles_ += *perPass * passes;
    return *perPass * passes;
}

}  // namespace emu
