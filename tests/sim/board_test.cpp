// SPDX-License-Identifier: Apache-2.0
// What the board publishes: console lines and passes after the
// description, flag changes, the receive path as the kit reports it, the
// link's rate as a parameter; how a run stops and what finish() returns.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mcu_fixture.h"
#include "test_support/files.h"

namespace bms_test {
namespace {

using ref::Bytes;
using sim::milliseconds;

// A board with no kit on it: a scripted peer and a description of its own.
sim::BoardSetup plainSetup(std::string passPrefix, sim::Nanos peerBitTime = device::kBitTime)
{
    sim::BoardSetup setup = scriptedSetup();
    setup.application.passLinePrefix = std::move(passPrefix);
    setup.linkBitTime = peerBitTime;
    return setup;
}

// A line is passed on whole; one with the description's prefix ends a pass.
TEST(BoardConsole, LinesAndPassesFollowTheDescription)
{
    std::FILE *console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    sim::Board board(fastOptions(), plainSetup("Tick"), console);
    std::vector<std::string> lines;
    std::vector<std::uint64_t> passes;
    auto l = board.bus().subscribe<sim::ConsoleLine>([&](const sim::ConsoleLine &e) { lines.emplace_back(e.text); });
    auto p = board.bus().subscribe<sim::PassEnded>([&](const sim::PassEnded &e) { passes.push_back(e.count); });
    const std::string text = "hello\nTick 1\nTi";
    board.consoleWrite(text.data(), text.size());
    board.consoleWrite("ck 2\nTock\n", 10);
    EXPECT_EQ(lines, (std::vector<std::string>{"hello\n", "Tick 1\n", "Tick 2\n", "Tock\n"}));
    EXPECT_EQ(passes, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(board.passesPrinted(), 2U);
    std::fclose(console);
}

// An unpaced run writes its console in blocks; a write that fails, when
// the block goes out or at the end, makes the run end in error, not in
// silence.
TEST(BoardConsole, AFailedWriteEndsTheRunInError)
{
    std::FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    {
        runner::RunOptions options = fastOptions();
        options.passes = 2;
        sim::Board board(options, plainSetup("Tick"), full);
        const std::string text = "Tick 1\nTick 2\n";
        board.consoleWrite(text.data(), text.size());
        ASSERT_TRUE(board.stopping()) << "the run did not end at its first line";
        const sim::RunOutcome &outcome = board.finish();
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.reason, sim::EndReason::OutputFailed);
        ASSERT_EQ(outcome.failedOutputs.size(), 1U);
        EXPECT_NE(outcome.failedOutputs[0].find("standard output"), std::string::npos) << outcome.failedOutputs[0];
    }
    std::fclose(full);
}

// The run stops at its last pass line: the text after it is dropped, no
// event of the models runs any more, and finish() tells how it ended, once
// (RunEnding is published once, with the outcome's reason).
TEST(BoardRun, StopsAtItsLastPassAndFinishReturnsTheOutcome)
{
    std::FILE *console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    runner::RunOptions options = fastOptions();
    options.passes = 2;
    sim::Board board(options, plainSetup("Tick"), console);
    std::vector<std::string> lines;
    std::vector<sim::EndReason> endings;
    auto l = board.bus().subscribe<sim::ConsoleLine>([&](const sim::ConsoleLine &e) { lines.emplace_back(e.text); });
    auto end = board.bus().subscribe<sim::RunEnding>([&](const sim::RunEnding &e) { endings.push_back(e.reason); });
    bool ran = false;
    board.scheduler().at(milliseconds(1), [&] { ran = true; });
    const std::string text = "Tick 1\nTock\nTick 2\nTick 3\nhalf";
    board.consoleWrite(text.data(), text.size());
    EXPECT_TRUE(board.stopping());
    board.consoleWrite("more\n", 5);
    board.scheduler().runUntil(milliseconds(2));
    EXPECT_FALSE(ran) << "an event ran after the run stopped";
    EXPECT_FALSE(board.finished());
    const sim::RunOutcome &outcome = board.finish();
    EXPECT_TRUE(board.finished());
    EXPECT_EQ(outcome.reason, sim::EndReason::Passes);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.passes, 2U);
    EXPECT_TRUE(outcome.failedOutputs.empty());
    EXPECT_EQ(&board.finish(), &outcome);
    EXPECT_EQ(lines, (std::vector<std::string>{"Tick 1\n", "Tock\n", "Tick 2\n"}));
    EXPECT_EQ(endings, (std::vector<sim::EndReason>{sim::EndReason::Passes}));
    EXPECT_EQ(test_support::fileText(console), "Tick 1\nTock\nTick 2\n");
    std::fclose(console);
}

// The first request to stop holds; a board finished without one ends as
// stopped, with status 0; a fault carries its message.
TEST(BoardRun, TheFirstStopHolds)
{
    struct Case {
        const char *name;
        std::vector<std::pair<sim::EndReason, int>> stops;
        sim::EndReason reason;
        int status;
    };
    const Case cases[] = {
        {"none", {}, sim::EndReason::Stopped, 0},
        {"signal", {{sim::EndReason::Stopped, 143}, {sim::EndReason::Fault, 1}}, sim::EndReason::Stopped, 143},
        {"fault", {{sim::EndReason::Fault, 1}, {sim::EndReason::Stopped, 130}}, sim::EndReason::Fault, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE *console = std::tmpfile();
        ASSERT_NE(console, nullptr);
        {
            sim::Board board(fastOptions(), plainSetup("Tick"), console);
            for (const auto &[reason, status] : c.stops) {
                board.stop(reason, status, reason == sim::EndReason::Fault ? "it broke" : "");
            }
            const sim::RunOutcome &outcome = board.finish();
            EXPECT_EQ(outcome.reason, c.reason);
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.message, c.reason == sim::EndReason::Fault ? "it broke" : "");
        }
        std::fclose(console);
    }
}

// A watched output that failed stops the run at the end of the pass, and
// is listed at the finish with status 1.
TEST(BoardRun, AFailedWatchedOutputStopsTheRunAtTheEndOfItsPass)
{
    std::FILE *console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    {
        sim::Board board(fastOptions(), plainSetup("Tick"), console);
        sim::OutputError log("test log 'x'");
        board.watchOutput(log);
        board.consoleWrite("Tick 1\n", 7);
        EXPECT_FALSE(board.stopping());
        log.fail(ENOSPC);
        board.consoleWrite("between\n", 8);
        EXPECT_FALSE(board.stopping()) << "only a pass's end looks at the outputs";
        board.consoleWrite("Tick 2\n", 7);
        EXPECT_TRUE(board.stopping());
        const sim::RunOutcome &outcome = board.finish();
        EXPECT_EQ(outcome.reason, sim::EndReason::OutputFailed);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.passes, 2U);
        EXPECT_EQ(outcome.failedOutputs, (std::vector<std::string>{log.message()}));
    }
    std::fclose(console);
}

// A standard output whose reader has gone ends the run quietly with the
// status of a broken pipe.
TEST(BoardRun, AReaderThatWentEndsTheRunAsABrokenPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::FILE *console = fdopen(fds[1], "w");
    ASSERT_NE(console, nullptr);
    auto previous = std::signal(SIGPIPE, SIG_IGN);  // as the runner catches it
    {
        sim::Board board(fastOptions(), plainSetup("Tick"), console);
        board.consoleWrite("Tick 1\n", 7);
        ASSERT_TRUE(board.stopping());
        const sim::RunOutcome &outcome = board.finish();
        EXPECT_EQ(outcome.reason, sim::EndReason::ReaderGone);
        EXPECT_EQ(outcome.status, 128 + SIGPIPE);
        EXPECT_TRUE(outcome.failedOutputs.empty());
    }
    std::fclose(console);
    std::signal(SIGPIPE, previous);
}

TEST(BoardFlags, OnlyChangesArePublished)
{
    sim::Board board(fastOptions(), plainSetup("x"));
    std::vector<std::string> changes;
    auto s = board.bus().subscribe<sim::FlagChanged>(
        [&](const sim::FlagChanged &e) { changes.push_back(std::string(e.label) + "=" + std::to_string(e.value)); });
    board.setFlag(0, 1);
    board.setFlag(0, 1);
    board.setFlag(1, 1);
    board.setFlag(1, 0);
    board.setFlag(7, 1);  // no such flag
    EXPECT_EQ(changes, (std::vector<std::string>{"UART_RX_RDY=1", "RTI_TIMEOUT=1", "RTI_TIMEOUT=0"}));
}

// The device's rate is the board's parameter: a receiver at another rate
// gets framing errors, one at the device's rate the bytes.
TEST(BoardLink, ReceiverAtAnotherRateThanTheDeviceSeesGarbage)
{
    for (sim::Nanos peer : {device::kBitTime, 2 * device::kBitTime}) {
        sim::Board board(fastOptions(), plainSetup("x", peer));
        board.uart().setBitTime(device::kBitTime);
        std::vector<sim::ByteReceived> got;
        auto s = board.bus().subscribe<sim::ByteReceived>([&](const sim::ByteReceived &e) { got.push_back(e); });
        board.link().deviceTransmit({0x12, 0x34});
        board.scheduler().runUntil(milliseconds(1));
        ASSERT_EQ(got.size(), 2U) << peer;
        EXPECT_EQ(got[1].time, 2 * sim::kBitsPerByte * peer);
        bool slow = peer != device::kBitTime;
        EXPECT_EQ(got[0].framingError, slow);
        EXPECT_EQ(got[1].byte, slow ? 0xFF : 0x34);
    }
}

// Transmissions the device starts while one is on the line follow it back
// to back, each byte at its own time, in its place among events due at
// the same time (after an event scheduled before its transmission, before
// one scheduled after it).
TEST(BoardLink, QueuedTransmissionsArriveBackToBackEachByteAtItsTime)
{
    sim::Board board(fastOptions(), plainSetup("x"));
    const sim::Nanos byteTime = sim::kBitsPerByte * board.link().peerBitTime();
    const sim::Nanos start = board.scheduler().now();
    std::vector<std::string> seen;
    auto at = [&](const std::string &what) {
        seen.push_back(what + "@" + std::to_string((board.scheduler().now() - start).count()));
    };
    auto s = board.bus().subscribe<sim::ByteReceived>([&](const sim::ByteReceived &e) { at(std::to_string(e.byte)); });
    board.link().deviceTransmit({1, 2, 3});
    board.scheduler().at(start + byteTime + byteTime / 2, [&] {
        board.scheduler().at(start + 4 * byteTime, [&] { at("earlier"); });
        EXPECT_EQ(board.link().deviceTransmit({4, 5}), start + 3 * byteTime);
        EXPECT_EQ(board.link().deviceTransmit({6}), start + 5 * byteTime);
        board.scheduler().at(start + 5 * byteTime, [&] { at("event"); });
    });
    board.scheduler().runUntil(start + milliseconds(1));
    std::vector<std::string> want;
    for (int k = 1; k <= 6; k++) {
        if (k == 4) {
            want.push_back("earlier@" + std::to_string((4 * byteTime).count()));
        }
        want.push_back(std::to_string(k) + "@" + std::to_string((k * byteTime).count()));
        if (k == 5) {
            want.push_back("event@" + std::to_string((5 * byteTime).count()));
        }
    }
    EXPECT_EQ(seen, want);
}

// The kit takes an answer's bytes alike whether or not anybody follows
// them one by one on the bus: each into the reception at its own time, as
// the events between them see, the wait waking at the last of the
// reception's, the rest dropped. Two transmissions in a row (and two bytes
// misread for a rate the receiver was at for a moment, which go one by one
// in any case).
TEST_F(ScriptedLinkTest, AnAnswerIsTakenAlikeFollowedOrNot)
{
    struct Taken {
        std::array<std::uint8_t, 12> got{};
        sim::Nanos woke{};
        std::vector<std::uint64_t> storedAt;  // by the events between the bytes
        std::uint64_t stored = 0;
        std::uint64_t dropped = 0;
        bool operator==(const Taken &) const = default;
    };
    auto take = [this](bool followed) {
        std::vector<sim::Subscription> follow;
        std::uint64_t seen = 0;
        if (followed) {
            follow.push_back(board.bus().subscribe<sim::ByteReceived>([&](const sim::ByteReceived &) { seen++; }));
            follow.push_back(board.bus().subscribe<sim::ByteTaken>([&](const sim::ByteTaken &) { seen++; }));
        }
        Taken t;
        UART_RX_RDY = 0;  // as the firmware clears it before a wait
        const std::uint64_t stored = mcu.bytesStored();
        const std::uint64_t dropped = mcu.bytesDropped();
        const sim::Nanos start = now() + milliseconds(1);
        transmitAt(start, {1, 2, 3, 4, 5, 6, 7, 8});
        transmitAt(start + kByteTime / 2, {9, 10, 11, 12, 13, 14});
        auto arrival = [&](std::size_t i) { return start + kByteTime * (i + 1); };
        for (std::size_t i : {2U, 3U, 9U}) {
            board.scheduler().at(arrival(i) + kByteTime / 3, [&] { t.storedAt.push_back(mcu.bytesStored() - stored); });
        }
        // The receiver misreads the sixth and seventh byte.
        board.scheduler().at(arrival(4) + kByteTime / 2, [&] { board.uart().setBitTime(2 * device::kBitTime); });
        board.scheduler().at(arrival(6) + kByteTime / 2, [&] { board.uart().setBitTime(device::kBitTime); });
        mcu.armReception(t.got.data(), 12);
        mcu.waitForNotification();
        t.woke = now() - start;
        settle();
        t.stored = mcu.bytesStored() - stored;
        t.dropped = mcu.bytesDropped() - dropped;
        EXPECT_EQ(seen, followed ? 14U + 14U : 0U);
        return t;
    };
    const Taken followed = take(true);
    EXPECT_EQ(followed.got, (std::array<std::uint8_t, 12>{1, 2, 3, 4, 5, 0xFF, 0xFF, 8, 9, 10, 11, 12}));
    EXPECT_EQ(followed.woke, kByteTime * 12);
    EXPECT_EQ(followed.storedAt, (std::vector<std::uint64_t>{3, 4, 10}));
    EXPECT_EQ(followed.stored, 12U);
    EXPECT_EQ(followed.dropped, 2U);
    EXPECT_EQ(take(false), followed);
}

// What the kit publishes of a response wait: the reception armed, each
// byte taken into it in turn, and on a timeout the withdrawal.
class ReceivePath : public ScriptedLinkTest {
protected:
    std::vector<std::string> events;
    sim::Subscription armed = board.bus().subscribe<sim::ReceptionArmed>(
        [this](const sim::ReceptionArmed &e) { events.push_back("arm " + std::to_string(e.length)); });
    sim::Subscription taken = board.bus().subscribe<sim::ByteTaken>([this](const sim::ByteTaken &e) {
        events.push_back((e.stored ? "store " + std::to_string(e.index) : std::string("drop")) + " " +
                         std::to_string(e.byte));
    });
};

TEST_F(ReceivePath, ArmedStoredInTurnAndWithdrawnOnATimeout)
{
    std::array<BYTE, 8> frame{};
    Bytes answer = ref::response({0x07});
    board.scheduler().at(now() + milliseconds(1), [this, answer] { board.link().deviceTransmit(answer); });
    EXPECT_EQ(WaitRespFrame(frame.data(), 4, 0), 1);
    std::vector<std::string> want{"arm 4"};
    for (std::size_t i = 0; i < answer.size(); i++) {
        want.push_back("store " + std::to_string(i) + " " + std::to_string(answer[i]));
    }
    EXPECT_EQ(events, want);

    events.clear();
    EXPECT_EQ(WaitRespFrame(frame.data(), 4, 0), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"arm 4", "arm 0"}));
    board.link().deviceTransmit({0x55});
    settle();
    EXPECT_EQ(events.back(), "drop 85");
}

// The device's bytes arrive each at its own time however the board runs
// them: interleaved with other events, up to the end of a timed wait, and
// up to the notification a wait for one returns at.
TEST_F(ReceivePath, EachByteArrivesAtItsTimeWhateverRunsTheBoard)
{
    std::vector<sim::Nanos> received;
    sim::Subscription rx =
        board.bus().subscribe<sim::ByteReceived>([&](const sim::ByteReceived &e) { received.push_back(e.time); });
    const Bytes answer = {1, 2, 3, 4, 5, 6, 7, 8};
    const sim::Nanos start = now() + milliseconds(1);
    transmitAt(start, answer);
    auto arrival = [&](std::size_t i) { return start + kByteTime * (i + 1); };
    // An event of its own between the second and the third byte.
    std::size_t seenByThen = 0;
    board.scheduler().at(arrival(1) + kByteTime / 2, [&] { seenByThen = received.size(); });

    // A timed wait that ends between the fourth and the fifth byte.
    mcu.wait(arrival(3) + kByteTime / 4 - now());
    EXPECT_EQ(now(), arrival(3) + kByteTime / 4);
    EXPECT_EQ(received.size(), 4U);
    EXPECT_EQ(seenByThen, 2U);

    // A wait for the reception of two more bytes returns at the sixth.
    std::array<std::uint8_t, 2> got{};
    mcu.armReception(got.data(), 2);
    mcu.waitForNotification();
    EXPECT_EQ(now(), arrival(5));
    EXPECT_EQ(received.size(), 6U);
    EXPECT_EQ(got, (std::array<std::uint8_t, 2>{5, 6}));

    settle();
    ASSERT_EQ(received.size(), answer.size());
    for (std::size_t i = 0; i < answer.size(); i++) {
        EXPECT_EQ(received[i], arrival(i)) << "byte " << i;
    }
}

}  // namespace
}  // namespace bms_test
