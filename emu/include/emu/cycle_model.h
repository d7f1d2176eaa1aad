// SPDX-License-Identifier: Apache-2.0
// The emulated core's timing: cycles of the part's core clock
// (part/clocks.h, 80 MHz), and the one object that knows what each thing
// costs.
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

#include <compare>
#include <cstdint>
#include <limits>

#include "emu/arm_decode.h"
#include "part/clocks.h"
#include "sim/time.h"

namespace emu {

// A number of core clock cycles: a type of its own, so that it is never
// mixed up with virtual time (sim::Nanos); the cycle model converts.
class Cycles {
public:
    constexpr Cycles() = default;
    constexpr explicit Cycles(std::uint64_t count) : count_(count) {}
    static constexpr Cycles max() { return Cycles{std::numeric_limits<std::uint64_t>::max()}; }

    constexpr std::uint64_t count() const { return count_; }

    constexpr Cycles &operator+=(Cycles c)
    {
        count_ += c.count_;
        return *this;
    }
    constexpr Cycles &operator-=(Cycles c)
    {
        count_ -= c.count_;
        return *this;
    }
    friend constexpr Cycles operator+(Cycles a, Cycles b) { return Cycles{a.count_ + b.count_}; }
    friend constexpr Cycles operator-(Cycles a, Cycles b) { return Cycles{a.count_ - b.count_}; }
    friend constexpr Cycles operator*(Cycles a, std::uint64_t n) { return Cycles{a.count_ * n}; }
    friend constexpr Cycles operator*(std::uint64_t n, Cycles a) { return Cycles{a.count_ * n}; }
    // How many whole a fit into b.
    friend constexpr std::uint64_t operator/(Cycles b, Cycles a) { return b.count_ / a.count_; }
    friend constexpr auto operator<=>(Cycles, Cycles) = default;

private:
    std::uint64_t count_ = 0;
};

class CycleModel {
    static constexpr part::clocks::Period kPeriod = part::clocks::kCorePeriod;

public:
    constexpr std::uint64_t coreHz() const { return part::clocks::kCoreHz; }
    constexpr Cycles issue() const { return Cycles{1}; }
    constexpr Cycles transfer() const { return Cycles{1}; }
    constexpr Cycles takenBranch() const { return Cycles{2}; }
    constexpr Cycles peripheralWait() const { return Cycles{6}; }

    // An instruction of this class, without the branch it may take and
    // without the peripheral waits of its accesses.
    constexpr Cycles instruction(const InsnClass &c) const { return issue() + transfer() * c.transfers; }

    // Time at the start of a cycle (12.5 ns each), rounded down to the ns.
    constexpr sim::Nanos timeAt(Cycles c) const { return sim::Nanos{c.count() * kPeriod.num / kPeriod.den}; }
    // The first cycle that starts at or after t.
    constexpr Cycles firstCycleAt(sim::Nanos t) const
    {
        return Cycles{(t.count() * kPeriod.den + kPeriod.num - 1) / kPeriod.num};
    }
    constexpr Cycles perSecond() const { return Cycles{coreHz()}; }
};

static_assert(CycleModel{}.timeAt(CycleModel{}.perSecond()) == sim::seconds(1));
static_assert(CycleModel{}.firstCycleAt(CycleModel{}.timeAt(Cycles{12345})) == Cycles{12345});
static_assert(CycleModel{}.timeAt(CycleModel{}.firstCycleAt(sim::Nanos{1001})) >= sim::Nanos{1001});

}  // namespace emu
