// SPDX-License-Identifier: Apache-2.0
// The runner's pacing of a board, on a wall clock of the test's own whose
// sleeps move it on at once: virtual time waits for the wall clock as it
// moves, a debugger's halt request ends such a wait within one slice (1 ms
// of wall time), the rest of the wait coming after the resume, and a stop
// signal ends the run with 128 + its number, even in the middle of a wait.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "mcu_fixture.h"
#include "runner/pacing.h"

namespace bms_test {
namespace {

using sim::milliseconds;

// Wall time in nanoseconds, signed as the clock's.
constexpr std::int64_t wallMs(std::int64_t ms) { return ms * 1'000'000; }

class FakeClock : public runner::WallClock {
public:
    std::int64_t nowNs() override { return now; }
    void sleepNs(std::int64_t ns) override
    {
        now += ns;
        sleeps++;
        if (onSleep) {
            onSleep();
        }
    }
    std::int64_t now = 1'000'000'000;  // any start will do
    int sleeps = 0;
    std::function<void()> onSleep;
};

class BoardPacing : public ::testing::Test {
protected:
    BoardPacing() : console(std::tmpfile()), board(pacedOptions(), scriptedSetup(), console)
    {
        pacing.setWallClock(clock);
        start = clock.now;
    }
    ~BoardPacing() override
    {
        pacing.setHaltRequest(nullptr);
        std::fclose(console);
    }
    static runner::RunOptions pacedOptions()
    {
        runner::RunOptions o;
        o.fast = false;
        return o;
    }
    // Wall time since the board started following the clock.
    std::int64_t wall() const { return clock.now - start; }

    FakeClock clock;
    std::FILE *console;
    sim::Board board;
    int signal = 0;  // the stop signal the pacing sees
    runner::RunPacing pacing{board, true, [this] { return signal; }};
    std::int64_t start = 0;
};

TEST_F(BoardPacing, VirtualTimeWaitsForTheWallClock)
{
    board.scheduler().runUntil(milliseconds(1000));
    EXPECT_EQ(wall(), wallMs(1000));
    EXPECT_GE(clock.sleeps, 20) << "a second slept in slices of 50 ms at most";
}

// The request comes 300 ms into a wait of a second (a core's delay
// accounted at once): the wait ends within a slice of 1 ms, and the board
// no longer waits. After the resume the 700 ms still owed are waited out.
TEST_F(BoardPacing, AHaltRequestEndsAWaitWithinOneSliceAndTheRestComesAfterTheResume)
{
    std::int64_t requestedAt = -1;
    int asked = 0;
    pacing.setHaltRequest([&] {
        asked++;
        if (requestedAt < 0 && wall() >= wallMs(300)) {
            requestedAt = wall();
        }
        return requestedAt >= 0;
    });
    board.scheduler().runUntil(milliseconds(1000));
    ASSERT_GE(requestedAt, 0) << "the request was not asked for during the wait";
    EXPECT_LE(wall() - requestedAt, runner::RunPacing::kHaltSlice);
    EXPECT_LE(requestedAt - wallMs(300), runner::RunPacing::kHaltSlice) << "asked at least once per slice";
    EXPECT_GE(asked, 300);
    const int askedBefore = asked;
    board.scheduler().runUntil(milliseconds(1500));
    EXPECT_EQ(asked, askedBefore) << "halted: no more waits";
    EXPECT_LE(wall() - requestedAt, runner::RunPacing::kHaltSlice);

    pacing.setHaltRequest(nullptr);
    const std::int64_t resumed = clock.now;
    pacing.restart();
    board.scheduler().runUntil(milliseconds(1501));
    EXPECT_EQ(clock.now - resumed, wallMs(1501) - requestedAt);
}

// A signal that comes 300 ms into a paced wait of a second ends the run
// within a slice (50 ms of wall time): no event of the models runs after
// it, and the run ends as stopped, with 128 + the signal's number.
TEST_F(BoardPacing, AStopSignalEndsTheRunWithinASliceOfAWait)
{
    bool ranAfter = false;
    board.scheduler().at(milliseconds(900), [&] { ranAfter = true; });
    clock.onSleep = [this] {
        if (wall() >= wallMs(300)) {
            signal = SIGTERM;
        }
    };
    board.scheduler().runUntil(milliseconds(1000));
    EXPECT_TRUE(board.stopping());
    EXPECT_FALSE(ranAfter);
    EXPECT_LE(wall(), wallMs(300) + 50'000'000);
    const sim::RunOutcome &outcome = board.finish();
    EXPECT_EQ(outcome.reason, sim::EndReason::Stopped);
    EXPECT_EQ(outcome.status, 128 + SIGTERM);
}

}  // namespace
}  // namespace bms_test
