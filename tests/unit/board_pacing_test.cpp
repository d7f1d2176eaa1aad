// A paced board on a wall clock of the test's own, whose sleeps move it on
// at once: the board waits for the wall clock as virtual time moves, and a
// debugger's halt request ends such a wait within one slice (1 ms of wall
// time), the rest of the wait coming after the resume.
#include <cstdint>
#include <cstdio>

#include "mcu_fixture.h"

namespace bms_test {
namespace {

using sim::milliseconds;

// Wall time in nanoseconds, signed as the clock's.
constexpr std::int64_t wallMs(std::int64_t ms) { return ms * 1'000'000; }

class FakeClock : public sim::WallClock {
public:
    std::int64_t nowNs() override { return now; }
    void sleepNs(std::int64_t ns) override
    {
        now += ns;
        sleeps++;
    }
    std::int64_t now = 1'000'000'000;  // any start will do
    int sleeps = 0;
};

class BoardPacing : public ::testing::Test {
protected:
    BoardPacing() : console(std::tmpfile()), board(pacedOptions(), scriptedSetup(), console)
    {
        board.setWallClock(clock);
        start = clock.now;
    }
    ~BoardPacing() override
    {
        board.setHaltRequest(nullptr);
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
    board.setHaltRequest([&] {
        asked++;
        if (requestedAt < 0 && wall() >= wallMs(300)) {
            requestedAt = wall();
        }
        return requestedAt >= 0;
    });
    board.scheduler().runUntil(milliseconds(1000));
    ASSERT_GE(requestedAt, 0) << "the request was not asked for during the wait";
    EXPECT_LE(wall() - requestedAt, sim::Board::kHaltSlice);
    EXPECT_LE(requestedAt - wallMs(300), sim::Board::kHaltSlice) << "asked at least once per slice";
    EXPECT_GE(asked, 300);
    const int askedBefore = asked;
    board.scheduler().runUntil(milliseconds(1500));
    EXPECT_EQ(asked, askedBefore) << "halted: no more waits";
    EXPECT_LE(wall() - requestedAt, sim::Board::kHaltSlice);

    board.setHaltRequest(nullptr);
    const std::int64_t resumed = clock.now;
    board.restartPacing();
    board.scheduler().runUntil(milliseconds(1501));
    EXPECT_EQ(clock.now - resumed, wallMs(1501) - requestedAt);
}

}  // namespace
}  // namespace bms_test
