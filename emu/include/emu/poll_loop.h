// SPDX-License-Identifier: Apache-2.0
// Polling loops, recognised in the image's code so that their passes can
// be accounted instead of run: a short path from a head back to it made of
// loads, compares, flag-setting shifts and branches only, such as
//
//   head: LDR  r4, [r8]          while (!a && !b) {}
//         CBZ  r4, next
//         ...                    (exit)
//   next: LDR  r3, [r9]
//         CMP  r3, #1
//         BNE  head
//
//   head: LDR  r3, [r0, #28]     while ((FLR & TXRDY) == 0) {}
//         LSLS r3, r3, #23
//         BPL  head
//
// Such a loop stores nothing, and every register it writes it writes before
// it reads it in the same pass; so as long as the words it loads keep their
// values, every pass takes the same path and leaves the same state. The
// words are RAM, which only an interrupt changes, or peripheral registers
// whose reads have no effect and whose values change only with the board's
// events: up to the next event the passes are all alike.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "emu/arm_decode.h"
#include "emu/countdown_loop.h"
#include "emu/cycle_model.h"

namespace emu {

struct PollLoop {
    struct Step {
        std::uint32_t address;
        SimpleOp op;
        bool taken = false;  // a branch: whether the path takes it
    };
    std::uint32_t head = 0;
    std::vector<Step> path;  // from the head; the last step branches back to it
    Cycles cyclesPerPass;    // without the peripheral waits of its loads
};

// Finds the polling loop whose path starts at head, if there is exactly one
// such path of at most maxSteps instructions, all inside [start, end).
std::optional<PollLoop> findPollLoop(std::uint32_t head, std::uint32_t start, std::uint32_t end, bool thumb,
                                     const CodeFetch &fetch, const InsnCycles &cycles, const CycleModel &model,
                                     std::size_t maxSteps = 16);

// Finds every polling loop of the routine [start, start + size): the heads
// are the targets of its backward branches.
std::vector<PollLoop> findPollLoops(std::uint32_t start, std::uint32_t size, bool thumb, const CodeFetch &fetch,
                                    const InsnCycles &cycles, const CycleModel &model);

// A word a pass loads, as the machine finds it now: its value, and whether
// it is a peripheral register (a wait of its own).
struct PolledWord {
    std::uint32_t value;
    bool peripheral;
};
using RegisterRead = std::function<std::uint32_t(int n)>;
// nullopt: the word cannot be accounted (unmapped, or a register whose
// reads have effects or follow time).
using WordRead = std::function<std::optional<PolledWord>(std::uint32_t address)>;

// With the core at the loop's head: the cycles of the next pass when it
// goes round again, nullopt when it leaves the loop (or cannot be told).
std::optional<Cycles> nextPassCycles(const PollLoop &loop, const RegisterRead &reg, const WordRead &word,
                                     const CycleModel &model);

}  // namespace emu
