// The emulated core's timing: a cycle count per instruction at 80 MHz.
//
//   every instruction                      1 cycle
//   each memory access it makes            +1 (a load/store multiple, PUSH
//                                          or POP +1 per word, LDRD/STRD +2)
//   each taken branch or other change of
//   flow (including exception entry and
//   return)                                +2 (pipeline refill)
//   each access to a peripheral register   +6 more (bus bridge)
//
// Conditional instructions count in full whether or not they execute;
// multiplies and divides take one cycle like any other instruction.
#pragma once

#include <cstdint>

#include "sim/time.h"

namespace emu {

constexpr std::uint64_t kCoreHz = 80'000'000;
constexpr unsigned kIssueCycles = 1;
constexpr unsigned kTransferCycles = 1;
constexpr unsigned kTakenBranchCycles = 2;
constexpr unsigned kPeripheralWaitCycles = 6;

// Time at the start of a cycle: 12.5 ns each, rounded down to the ns.
constexpr sim::Nanos nanosForCycles(std::uint64_t cycles)
{
    return cycles * 25 / 2;
}

// The first cycle that starts at or after t.
constexpr std::uint64_t cyclesForNanos(sim::Nanos t)
{
    return (t * 2 + 24) / 25;
}

static_assert(nanosForCycles(kCoreHz) == sim::kNsPerSecond);
static_assert(cyclesForNanos(nanosForCycles(12345)) == 12345);
static_assert(nanosForCycles(cyclesForNanos(1001)) >= 1001);

}  // namespace emu
