// SPDX-License-Identifier: Apache-2.0
// The busy-wait accounting: the loops in which the core only waits, found
// in the image, and how many of their passes end before the next thing the
// core must see, so that they are added in bulk instead of run.
//
// - Countdown loops of the routines the runner names (countdown_loop.h):
//   entering the routine arms its loop; at the loop's head with count c in
//   memory, c + 1 passes remain, and as many as end before the limit (at
//   most c) are accounted: their cycles added, the count lowered.
// - Polling loops anywhere in the image's functions (poll_loop.h): at the
//   head, when the next pass would go round again with the values the loop
//   reads now, the passes that end before the limit are accounted.
//
// Either way the core runs on from the head: the pass in which something
// happens, and the loop's exit, always run for real, so an interrupt comes
// at the cycle it would have come at and returns into the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emu/countdown_loop.h"
#include "emu/cycle_model.h"
#include "emu/elf_image.h"
#include "emu/guest_memory.h"
#include "emu/poll_loop.h"

namespace emu {

// What the accounting sees of the machine at a loop's head.
struct WaitContext {
    Cycles now;
    Cycles limit;  // the first cycle at which the core must see something
    RegisterRead reg;
    WordRead word;  // for the words a polling loop loads
};

class BusyWaits {
public:
    // Looks for the countdown loops of the named routines and the polling
    // loops of every function of the image.
    // The cycle-model cost of the instruction at an address, in a state.
    using CodeCycles = std::function<Cycles(std::uint32_t address, bool thumb)>;

    // The countdown loops found, by routine name, and the entry address
    // that arms each.
    struct Countdown {
        std::string routine;
        std::uint32_t entry;
        CountdownLoop loop;
    };
    // What the search found in an image for some routines.
    struct Loops {
        const ElfImage *image = nullptr;
        std::vector<std::string> routines;
        std::vector<Countdown> countdowns;
        std::vector<PollLoop> polls;
        // The instructions whose cost the search asked for, in order, with
        // the state asked: asked again when the loops are taken over, so
        // that what the asking did (the decoded instructions) is the same.
        std::vector<std::pair<std::uint32_t, bool>> costed;
    };

    // earlier: the loops of an earlier search, taken over when they were
    // found in the same image (the same object, alive all along) for the
    // same routines: the search reads only the image's code, which a
    // machine loads afresh.
    BusyWaits(const ElfImage &image, GuestMemory &memory, const std::vector<std::string> &countdownRoutines,
              const CodeCycles &cycles, const CycleModel &model, std::shared_ptr<const Loops> earlier = nullptr);

    const std::vector<Countdown> &countdowns() const { return loops_->countdowns; }
    const std::vector<PollLoop> &polls() const { return loops_->polls; }
    const std::shared_ptr<const Loops> &loops() const { return loops_; }

    // At the head of countdown loop n: the cycles of the passes accounted
    // (their count is lowered in memory), 0 when none.
    Cycles accountCountdown(std::size_t n, const WaitContext &at);
    // At the head of polling loop n: the cycles of the passes accounted.
    Cycles accountPoll(std::size_t n, const WaitContext &at);

    std::uint64_t countdownPasses() const { return countdownPasses_; }
    std::uint64_t pollPasses() const { return pollPasses_; }
    Cycles pollCycles() const { return pollCycles_; }

private:
    GuestMemory &memory_;
    const CycleModel &model_;
    std::shared_ptr<const Loops> loops_;
    std::uint64_t countdownPasses_ = 0;
    std::uint64_t pollPasses_ = 0;
    Cycles pollCycles_;
};

}  // namespace emu
