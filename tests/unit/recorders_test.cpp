// SPDX-License-Identifier: Apache-2.0
// The recorders on a bus of their own: a frame log line that completes
// while an earlier one (or a place held for a note) is still open waits
// for it, and the waveform of the
// transmit line shows it low while it is held low, even in the middle of a
// byte, and the byte's remaining bits once it is given back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/bus.h"
#include "sim/frame_log.h"
#include "sim/vcd_writer.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

namespace bms_test {
namespace {

using sim::Nanos;

constexpr Nanos kBit = Nanos{4000};  // 250000 baud
constexpr int kWakePin = 3;
constexpr int kFaultPin = 4;

class Recorders : public test_support::ScratchFolderTest {
protected:
    Recorders() : ScratchFolderTest("bms-recorders") {}

    // The transmit line's changes in the waveform, as "tick:level" pairs.
    static std::string txChanges(const std::string &vcd)
    {
        std::string time = "0", out;
        for (const std::string &line :
             test_support::splitLines(vcd.substr(vcd.find("$end\n", vcd.find("$dumpvars")) + 5))) {
            if (line[0] == '#') {
                time = line.substr(1);
            } else if (line.size() == 2 && line[1] == 't') {
                out += (out.empty() ? "" : " ") + time + ":" + line[0];
            }
        }
        return out;
    }

    sim::EventBus bus_;
};

TEST_F(Recorders, FrameLogHoldsALineUntilTheFrameBeforeItIsComplete)
{
    const std::string log = file("run.frames").string();
    {
        sim::FrameLog frames(
            log, bus_, [](std::uint8_t) { return std::optional<std::size_t>(3); }, kWakePin);
        bus_.publish(sim::ByteLoaded{Nanos{1000}, 0x91, kBit});
        bus_.publish(sim::PinEdge{Nanos{21000}, kWakePin, true});  // while the frame is open
        bus_.publish(sim::ByteLoaded{Nanos{41000}, 0x00, kBit});
        bus_.publish(sim::PinEdge{Nanos{61000}, kFaultPin, true});  // not logged
        bus_.publish(sim::ByteLoaded{Nanos{81000}, 0x0C, kBit});
        bus_.publish(sim::PinEdge{Nanos{120500}, kWakePin, false});  // nothing open: written at once
        const std::uint8_t answer[] = {0xAB, 0x01};
        bus_.publish(sim::Transmission{Nanos{130000}, answer, kBit});
        bus_.publish(sim::PinEdge{Nanos{1'234'567'890'123'456}, kWakePin, true});  // above 1000 s
        bus_.publish(sim::PinEdge{Nanos{1'234'567'890'124'000}, kWakePin, false});
        bus_.publish(sim::RunEnding{Nanos{1'234'567'890'200'000}, 0});
        EXPECT_FALSE(frames.outputError().failed());
    }
    EXPECT_EQ(test_support::readFile(log), "1.000 TX 91 00 0C\n"
                                           "21.000 WAKE 1\n"
                                           "120.500 WAKE 0\n"
                                           "130.000 RX AB 01\n"
                                           "1234567890123.456 WAKE 1\n"
                                           "1234567890124.000 WAKE 0\n");
}

// Times around and across whole seconds, where the log keeps the seconds'
// digits from one line to the next: each line's time as it is.
TEST_F(Recorders, FrameLogTimesAcrossWholeSeconds)
{
    const struct {
        Nanos time;
        const char *text;
    } cases[] = {
        {Nanos{999'999'999}, "999999.999"},
        {Nanos{1'000'000'000}, "1000000.000"},
        {Nanos{1'000'000'001}, "1000000.001"},
        {Nanos{1'000'999'010}, "1000999.010"},
        {Nanos{1'999'999'999}, "1999999.999"},
        {Nanos{2'000'000'000}, "2000000.000"},
        {Nanos{1'500'000'100}, "1500000.100"},  // the seconds' digits of an earlier line again
        {Nanos{19'000'050'007}, "19000050.007"},
        {Nanos{9'000'000'000}, "9000000.000"},
        {Nanos{10'000'000'000}, "10000000.000"},
        {Nanos{18'446'744'073'709'551'615U}, "18446744073709551.615"},
        {Nanos{5}, "0.005"},
    };
    const std::string log = file("run.frames").string();
    std::string expected;
    {
        sim::FrameLog frames(
            log, bus_, [](std::uint8_t) { return std::optional<std::size_t>(1); }, kWakePin);
        bool level = false;
        for (const auto &c : cases) {
            level = !level;
            bus_.publish(sim::PinEdge{c.time, kWakePin, level});  // nothing open: written as it comes
            expected += std::string(c.text) + (level ? " WAKE 1\n" : " WAKE 0\n");
        }
        bus_.publish(sim::RunEnding{Nanos{0}, 0});
        EXPECT_FALSE(frames.outputError().failed());
    }
    EXPECT_EQ(test_support::readFile(log), expected);
}

// A place held for a note keeps the lines after it back: filled, the note
// stands at the place's time; given up, or still open at the close, it
// leaves no line.
TEST_F(Recorders, FrameLogKeepsAHeldPlaceForItsNote)
{
    const std::string log = file("run.frames").string();
    {
        sim::FrameLog frames(
            log, bus_, [](std::uint8_t) { return std::optional<std::size_t>(1); }, kWakePin);
        const std::uint8_t answer[] = {0x23};
        bus_.publish(sim::LogPlaceHeld{Nanos{10000}});
        bus_.publish(sim::Transmission{Nanos{10500}, answer, kBit});  // waits for the place
        bus_.publish(sim::LogNote{Nanos{10000}, "TIMEOUT pass=1", false, true});
        bus_.publish(sim::LogPlaceHeld{Nanos{20000}});
        bus_.publish(sim::PinEdge{Nanos{20500}, kWakePin, true});
        bus_.publish(sim::LogPlaceReleased{});
        bus_.publish(sim::LogNote{Nanos{30000}, "PASS 2", false});
        bus_.publish(sim::LogPlaceHeld{Nanos{40000}});
        bus_.publish(sim::PinEdge{Nanos{40500}, kWakePin, false});
        bus_.publish(sim::RunEnding{Nanos{50000}, 0});
        EXPECT_FALSE(frames.outputError().failed());
    }
    EXPECT_EQ(test_support::readFile(log), "10.000 TIMEOUT pass=1\n"
                                           "10.500 RX 23\n"
                                           "20.500 WAKE 1\n"
                                           "30.000 PASS 2\n"
                                           "40.500 WAKE 0\n");
}

TEST_F(Recorders, WaveformShowsTheTransmitLineLowWhileHeld)
{
    struct Case {
        const char *name;
        Nanos held, released;
        const char *tx;  // ticks of 100 ns
    };
    // 0x0F: start bit at 0, ones from 40, zeros from 200, the stop bit at 360.
    const Case cases[] = {
        {"not held", Nanos{0}, Nanos{0}, "0:0 40:1 200:0 360:1"},
        {"held and given back within a one", Nanos{10000}, Nanos{14000}, "0:0 40:1 100:0 140:1 200:0 360:1"},
        {"held over the edge down, given back within a zero", Nanos{10000}, Nanos{30000}, "0:0 40:1 100:0 360:1"},
        {"held into the stop bit", Nanos{10000}, Nanos{38000}, "0:0 40:1 100:0 380:1"},
        {"held after the byte", Nanos{50000}, Nanos{60000}, "0:0 40:1 200:0 360:1 500:0 600:1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wave = file("run.vcd").string();
        {
            sim::VcdWriter vcd(wave, bus_, {kWakePin, kFaultPin, {}});
            bus_.publish(sim::ByteLoaded{Nanos{0}, 0x0F, kBit});
            if (c.held != Nanos{}) {
                bus_.publish(sim::LineHeldLow{c.held});
                bus_.publish(sim::LineReleased{c.released, c.held, c.released - c.held});
            }
            bus_.publish(sim::RunEnding{Nanos{100000}, 0});
            EXPECT_FALSE(vcd.outputError().failed());
        }
        EXPECT_EQ(txChanges(test_support::readFile(wave)), c.tx);
    }
}

}  // namespace
}  // namespace bms_test
