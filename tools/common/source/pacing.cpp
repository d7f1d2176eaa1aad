// SPDX-License-Identifier: Apache-2.0
#include "runner/pacing.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace runner {

namespace {

// Monotonic time, so a change to the system's date neither stretches nor cuts a paced wait.
class SteadyClock : public WallClock {
public:
    std::int64_t nowNs() override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepNs(std::int64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
};

SteadyClock g_steadyClock;

// Without a halt request to ask, a paced wait sleeps in slices this long,
// so that a signal is noticed soon.
constexpr std::int64_t kSignalSlice = 50'000'000;

}  // namespace

// wallStartNs_ is the clock reading at which simulated time zero would fall: with the board at 2 s
// and the clock at 10 s it is 8 s, so simulated 3 s falls due at 11 s.
RunPacing::RunPacing(sim::Board &board, bool paced, std::function<int()> stopSignal)
    : board_(board),
      paced_(paced),
      stopSignal_(std::move(stopSignal)),
      clock_(&g_steadyClock),
      wallStartNs_(clock_->nowNs() - static_cast<std::int64_t>(board.scheduler().now().count()))
{
    board_.followTime([this](sim::Nanos now) { timeReached(now); });
}

// The board's callback holds this object's address, so it is taken off before the object goes.
RunPacing::~RunPacing() { board_.followTime(nullptr); }

bool RunPacing::stopIfSignalled()
{
    if (int signal = stopSignal_(); signal != 0) {
        // The exit code follows the shell's convention: signal 2 gives 130.
        board_.stop(sim::EndReason::Stopped, 128 + signal);
        return true;
    }
    return false;
}

void RunPacing::timeReached(sim::Nanos now)
{
    // The signal is tested first, so unpaced and halted runs can be stopped too. Once halted,
    // nothing waits until restart().
    if (stopIfSignalled() || !paced_ || haltedAt_) {
        return;
    }
    const std::int64_t due = wallStartNs_ + static_cast<std::int64_t>(now.count());
    // Sleep in slices so that a signal or a halt request is noticed soon.
    for (std::int64_t ahead = due - clock_->nowNs(); ahead > 0; ahead = due - clock_->nowNs()) {
        if (haltRequest_ && haltRequest_()) {
            // Keeps how far real time had come, which may be short of the simulated time being
            // waited for.
            haltedAt_ = clock_->nowNs() - wallStartNs_;
            return;
        }
        clock_->sleepNs(std::min(ahead, haltRequest_ ? kHaltSlice : kSignalSlice));
        if (stopIfSignalled()) {
            return;
        }
    }
}

void RunPacing::restart()
{
    // Real time resumes where the halt left it: halted at 3 s on the way to 5 s, the remaining 2 s
    // are still waited out.
    wallStartNs_ = clock_->nowNs() - haltedAt_.value_or(static_cast<std::int64_t>(board_.scheduler().now().count()));
    haltedAt_.reset();
}

void RunPacing::setWallClock(WallClock &clock)
{
    clock_ = &clock;
    // Two clocks need not count from the same zero, so the start is worked out again from the new
    // one.
    restart();
}

}  // namespace runner
