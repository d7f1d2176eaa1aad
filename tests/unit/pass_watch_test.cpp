// What a pass came to, as the tools see it on the board: the tools' own
// check of the bytes a reception got, and the wait's end by the first
// completion flag to rise, including a flag that rose before the device
// took the request or was left set by an earlier wait.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "device/pl455_model.h"
#include "mcu_fixture.h"
#include "runner/pass_watch.h"
#include "test_reference.h"

namespace bms_test {
namespace {

using runner::WaitOutcome;

// Built by the test's own reference, not by the code the watch uses.
std::vector<std::uint8_t> wholeAnswer()
{
    std::array<std::uint16_t, 18> samples;
    samples.fill(0x3873);
    return ref::sampleResponse(samples);
}

// 39 received bytes that start with a frame of code bytes whose check
// bytes match, followed by the rest of a whole answer.
std::vector<std::uint8_t> checkedPrefix(std::uint8_t code)
{
    std::vector<std::uint8_t> bytes = wholeAnswer();
    bytes[0] = code;
    std::uint16_t c = ref::crc16(bytes.data(), std::size_t{code} + 2);
    bytes[std::size_t{code} + 2] = static_cast<std::uint8_t>(c & 0xFF);
    bytes[std::size_t{code} + 3] = static_cast<std::uint8_t>(c >> 8);
    return bytes;
}

struct JudgeCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
    WaitOutcome expected;
};

void PrintTo(const JudgeCase &c, std::ostream *os) { *os << c.name; }

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, TheBytesReceivedDecide) { EXPECT_EQ(runner::judgeReception(GetParam().bytes), GetParam().expected); }

std::vector<std::uint8_t> with(std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Receptions, Judge,
    ::testing::Values(JudgeCase{"whole_answer", wholeAnswer(), WaitOutcome::Taken},
                      JudgeCase{"data_byte_changed", with(wholeAnswer(), 7, 0x00), WaitOutcome::Mismatch},
                      JudgeCase{"check_byte_changed", with(wholeAnswer(), 38, 0x00), WaitOutcome::Mismatch},
                      // Code 36 announces 40 bytes: more than the 39 awaited.
                      JudgeCase{"code_one_too_long", with(wholeAnswer(), 0, 36), WaitOutcome::Refused},
                      JudgeCase{"code_255", with(wholeAnswer(), 0, 255), WaitOutcome::Refused},
                      JudgeCase{"shorter_frame_checked", checkedPrefix(3), WaitOutcome::Short},
                      JudgeCase{"longest_shorter_frame_checked", checkedPrefix(34), WaitOutcome::Short},
                      // Four zero bytes pass as a one-byte frame: CRC16 of two zeros is 0.
                      JudgeCase{"zeros", std::vector<std::uint8_t>(39, 0), WaitOutcome::Short},
                      JudgeCase{"shorter_frame_unchecked", with(checkedPrefix(3), 5, 0xAA), WaitOutcome::Mismatch}),
    [](const auto &p) { return std::string(p.param.name); });

// The fixture's scripted board, described as the tools describe the firmware.
sim::BoardSetup watchedSetup()
{
    sim::BoardSetup s = scriptedSetup();
    s.application = runner::batteryMonitor();
    return s;
}

// A board whose flags, timer and received bytes the test drives itself.
class Watch : public ::testing::Test {
protected:
    Watch()
    {
        sim::RtiModel &rti = board.rti();
        rti.setCpuc(7);  // 5 MHz: 200 ns a count
        rti.setCompare(runner::kWaitCompare, 50000);
        rti.setUpdate(runner::kWaitCompare, 50000);
        notes = board.bus().subscribe<sim::LogNote>(
            [this](const sim::LogNote &n) { noted.push_back(std::to_string(n.time) + " " + std::string(n.text)); });
    }

    void receive(const std::vector<std::uint8_t> &bytes)
    {
        for (std::uint8_t b : bytes) {
            board.bus().publish(sim::ByteReceived{board.scheduler().now(), b, false});
        }
    }
    void request() { watch.requestTaken(0, device::AnswerPlan{}); }
    void endPass()
    {
        board.bus().publish(sim::ConsoleLine{board.scheduler().now(), "Pack Voltage= 1.500000\n"});
        board.bus().publish(sim::PassEnded{board.scheduler().now(), passes.size() + 1});
    }
    void at(sim::Nanos t) { board.scheduler().runUntil(t); }

    sim::Board board{fastOptions(), watchedSetup()};
    std::vector<runner::PassRecord> passes;
    runner::PassWatch watch{board, [this](const runner::PassRecord &r) { passes.push_back(r); }, true};
    sim::Subscription notes;
    std::vector<std::string> noted;
};

TEST_F(Watch, TheFirstFlagToRiseEndsTheWait)
{
    board.rti().start();
    at(sim::microseconds(80));
    request();
    at(sim::microseconds(2640));
    receive(wholeAnswer());
    board.setFlag(runner::kReceptionFlag, 1);
    board.setFlag(runner::kReceptionFlag, 0);
    // A compare event after the wait has ended changes nothing.
    at(sim::milliseconds(10));
    board.setFlag(runner::kTimeLimitFlag, 1);
    endPass();
    ASSERT_EQ(passes.size(), 1U);
    EXPECT_EQ(passes[0].outcome, WaitOutcome::Taken);
    EXPECT_TRUE(passes[0].fresh);
    EXPECT_EQ(passes[0].value, "1.500000");
    EXPECT_EQ(passes[0].request, sim::microseconds(80));
    EXPECT_EQ(passes[0].wait, sim::microseconds(2640));
    EXPECT_EQ(passes[0].limit, sim::milliseconds(10));
    EXPECT_EQ(noted, std::vector<std::string>{"80000 PASS 1"});
}

TEST_F(Watch, ACompareEventEndsItAtItsLimit)
{
    board.rti().start();
    at(sim::microseconds(80));
    request();
    at(sim::milliseconds(10));
    board.setFlag(runner::kTimeLimitFlag, 1);
    // Bytes completing the reception later belong to no wait of this pass.
    receive(wholeAnswer());
    board.setFlag(runner::kReceptionFlag, 1);
    endPass();
    ASSERT_EQ(passes.size(), 1U);
    EXPECT_EQ(passes[0].outcome, WaitOutcome::Timeout);
    EXPECT_FALSE(passes[0].fresh);
    EXPECT_EQ(passes[0].wait, sim::milliseconds(10));
    EXPECT_EQ(passes[0].limit, sim::milliseconds(10));
    EXPECT_EQ(noted, (std::vector<std::string>{"80000 PASS 1", "10000000 TIMEOUT pass=1 limit_us=10000.000"}));
    // The compare moved on: the next wait's limit is 20 ms.
    EXPECT_EQ(watch.limitInForce(), sim::milliseconds(20));
}

TEST_F(Watch, AReceptionCompletedBeforeTheRequestWasTakenEndsTheWait)
{
    board.rti().start();
    at(sim::microseconds(40));
    receive(checkedPrefix(3));
    board.setFlag(runner::kReceptionFlag, 1);
    at(sim::microseconds(80));
    request();
    endPass();
    ASSERT_EQ(passes.size(), 1U);
    EXPECT_EQ(passes[0].outcome, WaitOutcome::Short);
    EXPECT_EQ(passes[0].wait, sim::microseconds(40));
}

TEST_F(Watch, ATimeLimitFlagLeftSetEndsTheNextWaitAtOnce)
{
    board.setFlag(runner::kTimeLimitFlag, 1);  // left by a wait that took its frame
    at(sim::milliseconds(500));
    board.rti().start();
    at(sim::milliseconds(500) + sim::microseconds(80));
    request();
    endPass();
    ASSERT_EQ(passes.size(), 1U);
    EXPECT_EQ(passes[0].outcome, WaitOutcome::Timeout);
    EXPECT_EQ(passes[0].wait, 0U);
    ASSERT_EQ(noted.size(), 2U);
    EXPECT_EQ(noted[1], "500000000 TIMEOUT pass=1 limit_us=10000.000");
}

}  // namespace
}  // namespace bms_test
