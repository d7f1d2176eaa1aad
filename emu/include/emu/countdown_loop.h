// SPDX-License-Identifier: Apache-2.0
// Busy-wait countdown loops, recognised in a routine's code so that their
// passes can be accounted instead of run:
//
//   head: LDR  Rt, [Rn, #off]     the count, a word in memory
//         SUBS Rd, Rt, #1
//         STR  Rd, [Rn, #off]
//         CMP  Rt, #0
//         BNE  head
//
// Each pass reads the count v, stores v - 1 and goes round again while v
// was not 0; so from the head with count c in memory c + 1 passes remain.
// The five instructions may come in any order that computes this: every
// register the body reads other than Rn is written earlier in the same
// pass, so skipping passes leaves nothing behind but the count in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "emu/arm_decode.h"
#include "emu/cycle_model.h"

namespace emu {

struct CountdownLoop {
    std::uint32_t head = 0;  // first instruction of the body
    std::uint32_t exit = 0;  // the instruction after the closing branch
    bool thumb = false;
    int baseRegister = 0;  // Rn
    std::int32_t offset = 0;
    Cycles cyclesPerPass;  // from one arrival at the head to the next
};

// The cycle-model cost of the instruction at an address.
using InsnCycles = std::function<Cycles(std::uint32_t address)>;

// Looks for a countdown loop in the routine [start, start + size).
std::optional<CountdownLoop> findCountdownLoop(std::uint32_t start, std::uint32_t size, bool thumb,
                                               const CodeFetch &fetch, const InsnCycles &cycles,
                                               const CycleModel &model);

}  // namespace emu
