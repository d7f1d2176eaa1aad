// SPDX-License-Identifier: Apache-2.0
// How a run's virtual time follows the process around it: the board's time
// against the wall clock (a paced run lets a second of virtual time take a
// second), and the stop signals (runner/stop_signals.h), which end the
// board's run with the status 128 + their number.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/board.h"
#include "sim/pacing.h"

namespace runner {

// The wall clock a paced run follows: the steady clock, or a test's.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::int64_t nowNs() = 0;
    virtual void sleepNs(std::int64_t ns) = 0;
};

// Follows board's virtual time (Board::followTime) from now on, for as long
// as it lives. At every step it ends the run when a stop signal has come;
// when paced it waits until the wall clock has caught up with virtual
// time, in slices short enough that a signal or a debugger's halt request
// is noticed soon.
class RunPacing : public sim::Pacing {
public:
    // stopSignal gives the signal that asked the run to stop (0: none).
    RunPacing(sim::Board &board, bool paced, std::function<int()> stopSignal);
    ~RunPacing() override;
    RunPacing(const RunPacing &) = delete;
    RunPacing &operator=(const RunPacing &) = delete;

    void restart() override;
    void setHaltRequest(std::function<bool()> requested) override { haltRequest_ = std::move(requested); }
    // A halt request is asked at least this often while a paced wait
    // sleeps (ns of wall time).
    static constexpr std::int64_t kHaltSlice = 1'000'000;
    // The clock followed from now on (a test's); it must outlive this.
    void setWallClock(WallClock &clock);

private:
    void timeReached(sim::Nanos now);
    // Ends the run if a stop signal came; true then.
    bool stopIfSignalled();

    sim::Board &board_;
    bool paced_;
    std::function<int()> stopSignal_;
    WallClock *clock_;
    // The wall-clock time at virtual time 0, and after a halt request ended
    // a wait, the virtual time the wall clock had reached then.
    std::int64_t wallStartNs_ = 0;
    std::function<bool()> haltRequest_;
    std::optional<std::int64_t> haltedAt_;
};

}  // namespace runner
