// SPDX-License-Identifier: Apache-2.0
// Timer counter block 0 with its four compares. The free-running counter
// FRC0 steps once every CPUC0 + 1 timer-clock periods (40 MHz); a compare
// event comes when FRC0 reaches COMPn, sets flag n and adds UDCPn to COMPn,
// so compares repeat without being reset with the counter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "part/clocks.h"
#include "sim/scheduler.h"

namespace sim {

class EventBus;

class RtiModel {
public:
    // The timer clock's period (25 ns at 40 MHz).
    static constexpr Nanos kClockPeriod{part::clocks::kTimerPeriod.num / part::clocks::kTimerPeriod.den};

    explicit RtiModel(Scheduler &sched) : sched_(sched) {}
    // Where the counter's starts are published (CounterStarted); none by
    // default.
    void attachBus(EventBus *bus) { bus_ = bus; }

    void reset();

    bool running() const { return running_; }
    void start();
    void stop();

    std::uint32_t frc() const;
    std::uint32_t uc() const;
    // Counter writes, effective while stopped (and while running, from now).
    void setFrc(std::uint32_t value);
    void setUc(std::uint32_t value);
    std::uint32_t cpuc() const { return cpuc_; }
    void setCpuc(std::uint32_t value);

    std::uint32_t compare(int n) const { return comp_[n]; }
    std::uint32_t update(int n) const { return udcp_[n]; }
    void setCompare(int n, std::uint32_t value);
    void setUpdate(int n, std::uint32_t value) { udcp_[n] = value; }

    std::uint32_t intEnabled() const { return intEnable_; }
    void enableInts(std::uint32_t mask);
    void disableInts(std::uint32_t mask) { intEnable_ &= ~mask; }
    std::uint32_t flags() const { return flags_; }
    void clearFlags(std::uint32_t mask) { flags_ &= ~mask; }
    // When FRC0 next reaches COMPn, while the counter runs.
    std::optional<Nanos> nextMatch(int n) const;
    // When the last compare-n event came (0 before the first).
    Nanos lastMatch(int n) const { return lastMatch_[n]; }
    // An enabled flag is set: the interrupt request is asserted.
    bool irqPending(int n) const { return ((flags_ & intEnable_) >> n & 1U) != 0; }

    // Raised when a compare event sets an enabled flag.
    std::function<void(int n)> onCompareIrq;

private:
    std::uint64_t ticksSinceStart() const;
    void rebase();
    void schedule();
    void fire();

    Scheduler &sched_;
    EventBus *bus_ = nullptr;
    bool running_ = false;
    Nanos startTime_{};
    std::uint32_t frcAtStart_ = 0;
    std::uint32_t ucAtStart_ = 0;
    std::uint32_t cpuc_ = 0;
    std::array<std::uint32_t, 4> comp_{};
    std::array<std::uint32_t, 4> udcp_{};
    std::array<Nanos, 4> lastMatch_{};
    std::uint32_t intEnable_ = 0;
    std::uint32_t flags_ = 0;
    Scheduler::EventId event_ = 0;
    bool eventPending_ = false;
};

}  // namespace sim
