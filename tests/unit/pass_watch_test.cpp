// SPDX-License-Identifier: Apache-2.0
// What a pass came to, as the tools see it on the board: the tools' own
// check of the bytes a reception got; the wait's exit by what the program
// does first once it ends (clears a flag, withdraws its reception), or else
// by the first completion flag to rise, including a flag that rose before
// the device took the request or was left set by an earlier wait; and the
// pass whose request the bytes taken answered.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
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
        notes = board.bus().subscribe<sim::LogNote>([this](const sim::LogNote &n) {
            noted.push_back(std::to_string(n.time.count()) + " " + std::string(n.text));
        });
    }

    void receive(const std::vector<std::uint8_t> &bytes)
    {
        for (std::uint8_t b : bytes) {
            board.bus().publish(sim::ByteReceived{board.scheduler().now(), b, false});
        }
    }
    // The device sends (part of) its answer to request devicePass, which
    // is received at once.
    void answer(std::uint64_t devicePass, const std::vector<std::uint8_t> &bytes)
    {
        device::AnswerRecord record;
        record.pass = devicePass;
        watch.answerDue(record);
        board.bus().publish(sim::Transmission{board.scheduler().now(), bytes, device::kBitTime});
        watch.answerSent();
        receive(bytes);
    }
    void request(std::uint64_t devicePass = 0)
    {
        device::AnswerRecord record;
        record.pass = devicePass;
        watch.requestTaken(record);
    }
    // The program's exits as the board sees them.
    void completionExit()
    {
        board.setFlag(runner::kReceptionFlag, 0);
        board.setFlag(runner::kTimeLimitFlag, 0);
    }
    void timeoutExit()
    {
        board.bus().publish(sim::ReceptionArmed{board.scheduler().now(), 0});
        completionExit();
    }
    void endPass()
    {
        const std::string line = "Pack Voltage= 1.500000\n";
        board.consoleWrite(line.data(), line.size());
    }
    void at(sim::Nanos t) { board.scheduler().runUntil(t); }

    struct Closer {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> console{std::fopen("/dev/null", "w")};
    sim::Board board{fastOptions(), watchedSetup(), console.get()};
    std::vector<runner::PassRecord> passes;
    runner::PassWatch watch{board, [this](const runner::PassRecord &r) { passes.push_back(r); }, true};
    sim::Subscription notes;
    std::vector<std::string> noted;
};

TEST_F(Watch, TheReceptionFlagClearedEndsTheWaitAsACompletion)
{
    board.rti().start();
    at(sim::microseconds(80));
    request();
    at(sim::microseconds(2640));
    answer(0, wholeAnswer());
    board.setFlag(runner::kReceptionFlag, 1);
    board.setFlag(runner::kReceptionFlag, 0);
    // A compare event after the wait has ended changes nothing.
    at(sim::milliseconds(10));
    board.setFlag(runner::kTimeLimitFlag, 1);
    endPass();
    ASSERT_EQ(passes.size(), 1U);
    EXPECT_EQ(passes[0].outcome, WaitOutcome::Taken);
    EXPECT_TRUE(passes[0].fresh);
    EXPECT_EQ(passes[0].answerPass, 1U);
    EXPECT_EQ(passes[0].value, "1.500000");
    EXPECT_EQ(passes[0].request, sim::microseconds(80));
    EXPECT_EQ(passes[0].wait, sim::microseconds(2640));
    EXPECT_EQ(passes[0].limit, sim::milliseconds(10));
    EXPECT_EQ(noted, std::vector<std::string>{"80000 PASS 1"});
}

// Without an exit the board can see, the first flag to rise stands for it.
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
    EXPECT_FALSE(passes[0].answerPass);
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
    EXPECT_EQ(passes[0].wait, sim::Nanos{});
    ASSERT_EQ(noted.size(), 2U);
    EXPECT_EQ(noted[1], "500000000 TIMEOUT pass=1 limit_us=10000.000");
}

struct RaceCase {
    const char *name;
    bool withdrawn;  // the program withdrew its reception before clearing a flag
    WaitOutcome outcome;
    sim::Nanos wait;
    std::vector<std::string> noted;
};

void PrintTo(const RaceCase &c, std::ostream *os) { *os << c.name; }

class Race : public Watch, public ::testing::WithParamInterface<RaceCase> {};

// The compare event and the reception's last byte in one wait, the compare
// flag rising first: the exit the program took decides, not the order of
// the flags. The TIMEOUT note stands at the compare event, or not at all.
TEST_P(Race, TheExitTakenDecidesAndTheNoteFollows)
{
    const RaceCase &c = GetParam();
    board.rti().start();
    at(sim::microseconds(80));
    request();
    at(sim::milliseconds(10));
    board.setFlag(runner::kTimeLimitFlag, 1);
    at(sim::milliseconds(10) + sim::microseconds(2));
    answer(0, wholeAnswer());
    board.setFlag(runner::kReceptionFlag, 1);
    at(sim::milliseconds(10) + sim::microseconds(5));
    if (c.withdrawn) {
        timeoutExit();
    } else {
        completionExit();
    }
    endPass();
    ASSERT_EQ(passes.size(), 1U);
    EXPECT_EQ(passes[0].outcome, c.outcome);
    EXPECT_EQ(passes[0].fresh, c.outcome == WaitOutcome::Taken);
    EXPECT_EQ(passes[0].answerPass.has_value(), c.outcome == WaitOutcome::Taken);
    EXPECT_EQ(passes[0].wait, c.wait);
    EXPECT_EQ(noted, c.noted);
    EXPECT_EQ(watch.limitInForce(), sim::milliseconds(20));
}

INSTANTIATE_TEST_SUITE_P(Exits, Race,
                         ::testing::Values(RaceCase{"completion",
                                                    false,
                                                    WaitOutcome::Taken,
                                                    sim::milliseconds(10) + sim::microseconds(2),
                                                    {"80000 PASS 1"}},
                                           RaceCase{"timeout",
                                                    true,
                                                    WaitOutcome::Timeout,
                                                    sim::milliseconds(10),
                                                    {"80000 PASS 1", "10000000 TIMEOUT pass=1 limit_us=10000.000"}}),
                         [](const auto &p) { return std::string(p.param.name); });

// A late answer of pass 1 that pass 2's wait takes whole is pass 1's
// answer, not a fresh one of pass 2; a frame of two answers is named by
// its first byte's.
TEST_F(Watch, BytesTakenAreTracedToTheAnswerTheyCameFrom)
{
    std::vector<std::uint8_t> whole = wholeAnswer();
    // 39 bytes: the last 9 of one answer and the first 30 of the next.
    std::vector<std::uint8_t> tail(whole.begin() + 30, whole.end());
    std::vector<std::uint8_t> head(whole.begin(), whole.begin() + 30);
    struct Pass {
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> answers;  // request, bytes
        WaitOutcome outcome;
        std::optional<std::uint64_t> answerPass;
        bool fresh;
    };
    const Pass plan[] = {
        {{}, WaitOutcome::Timeout, std::nullopt, false},           // 1: its answer comes late
        {{{0, whole}}, WaitOutcome::Taken, 1, false},              // 2: takes pass 1's
        {{{1, whole}}, WaitOutcome::Taken, 2, false},              // 3: takes pass 2's
        {{{2, tail}, {3, head}}, WaitOutcome::Refused, 3, false},  // 4: the tail of pass 3's, then its own
        {{{4, whole}}, WaitOutcome::Taken, 5, true},               // 5: its own
    };
    sim::Nanos t{};
    for (std::size_t i = 0; i < std::size(plan); i++) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        board.rti().setCompare(runner::kWaitCompare, 50000);
        board.rti().setFrc(0);
        board.rti().start();
        at(t += sim::microseconds(80));
        request(i);
        at(t += sim::milliseconds(3));
        for (const auto &[devicePass, bytes] : plan[i].answers) {
            answer(devicePass, bytes);
        }
        if (plan[i].answers.empty()) {
            at(t += sim::milliseconds(7));
            board.setFlag(runner::kTimeLimitFlag, 1);
            board.rti().stop();
            timeoutExit();
        } else {
            board.setFlag(runner::kReceptionFlag, 1);
            board.rti().stop();
            completionExit();
        }
        endPass();
        ASSERT_EQ(passes.size(), i + 1);
        EXPECT_EQ(passes[i].outcome, plan[i].outcome);
        EXPECT_EQ(passes[i].answerPass, plan[i].answerPass);
        EXPECT_EQ(passes[i].fresh, plan[i].fresh);
        at(t += sim::milliseconds(1000));
    }
}

}  // namespace
}  // namespace bms_test
