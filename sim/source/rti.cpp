// SPDX-License-Identifier: Apache-2.0
#include "sim/rti.h"

#include "sim/bus.h"

namespace sim {

// Derives a prescaled counter from the scheduler's time instead of stepping it: the values at
// startTime_ and the clock periods since then give frc() and uc(). Changes to the counter or
// prescale first fold the elapsed periods in with rebase(), so that these count under the old
// settings. schedule() then replaces the one pending event with the nearest compare match, and
// fire() handles that match and schedules the next.
void RtiModel::reset()
{
    stop();
    frcAtStart_ = 0;
    ucAtStart_ = 0;
    cpuc_ = 0;
    comp_ = {};
    udcp_ = {};
    lastMatch_ = {};
    intEnable_ = 0;
    flags_ = 0;
}

std::uint64_t RtiModel::ticksSinceStart() const { return running_ ? (sched_.now() - startTime_) / kClockPeriod : 0; }

// With cpuc_ at 9, a start count of 3 and 27 periods since, the total is 30: FRC0 has stepped 3
// times and uc() is 0.
std::uint32_t RtiModel::frc() const
{
    std::uint64_t total = ucAtStart_ + ticksSinceStart();
    return static_cast<std::uint32_t>(frcAtStart_ + total / (std::uint64_t{cpuc_} + 1));
}

std::uint32_t RtiModel::uc() const
{
    std::uint64_t total = ucAtStart_ + ticksSinceStart();
    return static_cast<std::uint32_t>(total % (std::uint64_t{cpuc_} + 1));
}

// Folds the ticks counted so far into the start values, keeping the phase
// of the timer clock.
void RtiModel::rebase()
{
    if (!running_) {
        return;
    }
    std::uint64_t ticks = ticksSinceStart();
    // Both values depend on startTime_, so they are read before it moves.
    std::uint32_t f = frc();
    std::uint32_t u = uc();
    startTime_ += ticks * kClockPeriod;
    frcAtStart_ = f;
    ucAtStart_ = u;
}

void RtiModel::start()
{
    if (running_) {
        return;
    }
    running_ = true;
    startTime_ = sched_.now();
    schedule();
    if (bus_ != nullptr) {
        bus_->publish(CounterStarted{startTime_});
    }
}

void RtiModel::stop()
{
    if (!running_) {
        return;
    }
    // Must come before running_ is cleared, as a stopped counter reports no elapsed ticks and the
    // count would be lost.
    rebase();
    running_ = false;
    if (eventPending_) {
        sched_.cancel(event_);
        eventPending_ = false;
    }
}

void RtiModel::setFrc(std::uint32_t value)
{
    rebase();
    frcAtStart_ = value;
    schedule();
}

void RtiModel::setUc(std::uint32_t value)
{
    rebase();
    ucAtStart_ = value;
    schedule();
}

void RtiModel::setCpuc(std::uint32_t value)
{
    rebase();
    cpuc_ = value;
    // A count above the new prescale would show at once as extra steps of FRC0: 9 with cpuc_ at 4
    // gives 9 / 5 = 1.
    if (ucAtStart_ > cpuc_) {
        ucAtStart_ = 0;
    }
    schedule();
}

void RtiModel::setCompare(int n, std::uint32_t value)
{
    comp_[n] = value;
    schedule();
}

void RtiModel::enableInts(std::uint32_t mask)
{
    intEnable_ |= mask;
    // A match that came before its interrupt was enabled is reported now instead of being lost.
    for (int n = 0; n < 4; n++) {
        if (irqPending(n) && onCompareIrq) {
            onCompareIrq(n);
        }
    }
}

std::optional<Nanos> RtiModel::nextMatch(int n) const
{
    if (!running_) {
        return std::nullopt;
    }
    std::uint64_t period = std::uint64_t{cpuc_} + 1;
    std::uint64_t total = ucAtStart_ + ticksSinceStart();
    std::uint32_t value = static_cast<std::uint32_t>(frcAtStart_ + total / period);
    std::uint64_t steps = static_cast<std::uint32_t>(comp_[n] - value);
    if (steps == 0) {
        steps = std::uint64_t{1} << 32;
    }
    // Timer-clock periods until FRC0 has stepped that many times.
    std::uint64_t ticks = steps * period - total % period;
    return startTime_ + (ticksSinceStart() + ticks) * kClockPeriod;
}

// Schedules the next compare match of any compare.
void RtiModel::schedule()
{
    if (eventPending_) {
        sched_.cancel(event_);
        eventPending_ = false;
    }
    if (!running_) {
        return;
    }
    rebase();
    std::uint64_t period = std::uint64_t{cpuc_} + 1;
    std::uint32_t now = frcAtStart_;
    std::uint64_t best = ~std::uint64_t{0};
    for (int n = 0; n < 4; n++) {
        // The 32-bit difference carries across the counter's wrap: from 0xFFFFFFFE to 5 is 7
        // steps. A compare equal to the counter is due a full turn later, not now.
        std::uint64_t steps = static_cast<std::uint32_t>(comp_[n] - now);
        if (steps == 0) {
            steps = std::uint64_t{1} << 32;
        }
        best = steps < best ? steps : best;
    }
    // FRC0 steps when the prescale counter wraps: steps increments need this
    // many timer-clock periods from the current prescale count.
    std::uint64_t ticks = best * period - ucAtStart_;
    event_ = sched_.at(startTime_ + ticks * kClockPeriod, [this] { fire(); });
    eventPending_ = true;
}

void RtiModel::fire()
{
    eventPending_ = false;
    std::uint32_t value = frc();
    std::uint32_t raised = 0;
    for (int n = 0; n < 4; n++) {
        if (comp_[n] == value) {
            flags_ |= 1U << n;
            // Moves the compare on for a periodic match. With udcp_ at 0 it stays and matches
            // again after 2^32 steps.
            comp_[n] += udcp_[n];
            lastMatch_[n] = sched_.now();
            raised |= 1U << n;
        }
    }
    // Done before the handlers run, so that one that stops the timer or changes a compare acts on
    // the new event.
    schedule();
    for (int n = 0; n < 4; n++) {
        if (((raised & intEnable_) >> n & 1U) != 0 && onCompareIrq) {
            onCompareIrq(n);
        }
    }
}

}  // namespace sim
