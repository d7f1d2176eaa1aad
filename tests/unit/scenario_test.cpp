// SPDX-License-Identifier: Apache-2.0
// Scenario files, in process: what each entry gives lands in its pass, the
// planner answers pass after pass from it, the numbers follow the options'
// grammar, and of several problems the one reported is the first in the
// checks' order; a pack: what each field gives the pack model, the
// current's kinds as breakpoints, the defaults, the current file read from
// beside the scenario, and the limits of what the file may list.
#include "device/scenario.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_reference.h"
#include "test_support/scratch_folder.h"

namespace {

using device::FaultKind;
using device::Samples;

// Gives the message parseScenario refuses the text with, or an empty string when the text is
// accepted. Only std::runtime_error is caught, so an exception of another type leaves the helper
// and fails the calling test. A caller that expects a message also fails on an accepted text, as
// the empty string doesn't start with it.
std::string refusal(const std::string &text)
{
    try {
        device::parseScenario(text);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(ScenarioFile, EachEntryGivesItsPass)
{
    device::Scenario sc = device::parseScenario(R"({
        "conversion_us": 100,
        "repeat": true,
        "passes": [
            {"cells": [3.7, 37e-1, 0, 5]},
            {},
            {"counts": [1, "0x10", "0100", 65535], "fault": "corrupt", "position": 38, "mask": 3},
            {"fault": "drop", "position": -0},
            {"fault": "truncate", "length": 9},
            {"fault": "late", "delay_ms": 3600000},
            {"fault": "noise", "bytes": [0, 255]},
            {"fault": "length-code", "value": 34, "fix_check": true},
            {"fault": "none"},
            {"fault": "no-answer"}
        ]
    })");
    EXPECT_TRUE(sc.repeat);
    EXPECT_EQ(sc.conversionDelay, sim::microseconds(100));
    // ASSERT, not EXPECT: the checks below index passes 0 to 9, so the test has to stop here if
    // entries are lacking.
    ASSERT_EQ(sc.passCount(), 10U);

    // samples() gives a pointer that may be null, so it is asserted before it is dereferenced.
    ASSERT_NE(sc.samples(0), nullptr);
    Samples cells{};
    // 3.7 and 37e-1 are two spellings of one voltage and have to give the same count. Slots the
    // list doesn't reach stay at the zero that Samples{} gives them.
    cells[0] = cells[1] = *device::countForVolts(3.7);
    // 5 V is the top of the range and lands on the largest 16-bit count. cells[2], written as 0 in
    // the text, keeps its initial zero.
    cells[3] = 65535;
    EXPECT_EQ(*sc.samples(0), cells);
    EXPECT_EQ(sc.fault(0).kind, FaultKind::None);

    // An entry without samples gives null, not sixteen or more zeros: the planner can then tell
    // "keep what is held" from "set all to 0".
    EXPECT_EQ(sc.samples(1), nullptr);
    EXPECT_EQ(sc.fault(1).kind, FaultKind::None);

    ASSERT_NE(sc.samples(2), nullptr);
    // The strings show the bases: "0x10" is hexadecimal, 16, while "0100" is decimal 100 and not
    // octal 64. 65535 is the largest count taken.
    EXPECT_EQ(*sc.samples(2), (Samples{1, 16, 100, 65535}));
    EXPECT_EQ(sc.fault(2).kind, FaultKind::Corrupt);
    EXPECT_EQ(sc.fault(2).position, 38U);
    EXPECT_EQ(sc.fault(2).mask, 3);

    EXPECT_EQ(sc.fault(3).kind, FaultKind::Drop);
    // A negative zero passes as the whole number 0, though other negative values are refused.
    EXPECT_EQ(sc.fault(3).position, 0U);
    EXPECT_EQ(sc.fault(4).length, 9U);
    EXPECT_EQ(sc.fault(5).delay, sim::milliseconds(3600000));
    EXPECT_EQ(sc.fault(6).bytes, (std::vector<std::uint8_t>{0, 255}));
    EXPECT_EQ(sc.fault(7).kind, FaultKind::LengthCode);
    EXPECT_EQ(sc.fault(7).value, 34);
    EXPECT_TRUE(sc.fault(7).fixCheck);
    // Writing "none" gives the same kind as leaving the fault out, as passes 0 and 1 do.
    EXPECT_EQ(sc.fault(8).kind, FaultKind::None);
    EXPECT_EQ(sc.fault(9).kind, FaultKind::NoAnswer);
    // Passes 3 to 9 name a fault alone, so a fault by itself must not bring samples with it.
    for (std::size_t i = 3; i < 10; i++) {
        EXPECT_EQ(sc.samples(i), nullptr) << i;
    }
    EXPECT_EQ(sc.fault(2).mask, 3);  // later entries left the earlier ones alone
}

TEST(ScenarioPlanner, HoldsSamplesAndRepeatsOrNot)
{
    const std::string passes = R"("passes": [{"counts": [7]}, {"fault": "no-answer"}, {"counts": [9]}])";
    // The initial sample, 1, differs from each count in the scenario, so a pass that wrongly fell
    // back to it would show.
    Samples initial{};
    initial[0] = 1;
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat);
        device::ScenarioPlanner planner(
            device::parseScenario("{" + passes + ", \"repeat\": " + (repeat ? "true" : "false") + "}"), initial);
        // The first row is without repeat, the second with it. Pass 1 has no samples and holds the
        // 7 of pass 0; pass 2 sets 9. Without repeat the 9 then stays. With repeat pass 3 is entry
        // 0 again (3 mod 3) and sets 7, pass 4 holds it and pass 5 sets 9.
        const std::uint16_t held[2][6] = {{7, 7, 9, 9, 9, 9}, {7, 7, 9, 7, 7, 9}};
        const std::uint16_t *first = held[repeat ? 1 : 0];
        // Samples are held from pass to pass, but a fault belongs to its own pass. Pass 4 is entry
        // 1 again when repeating (4 mod 3 = 1) and has its no-answer; without repeat the passes
        // after the list have no fault.
        const FaultKind faults[] = {FaultKind::None,
                                    FaultKind::NoAnswer,
                                    FaultKind::None,
                                    FaultKind::None,
                                    repeat ? FaultKind::NoAnswer : FaultKind::None,
                                    FaultKind::None};
        for (std::uint64_t pass = 0; pass < 6; pass++) {
            EXPECT_EQ(planner.channelsAt(pass).cells[0], first[pass]) << pass;
            EXPECT_EQ(planner.faultAt(pass).kind, faults[pass]) << pass;
        }
    }
    // A scenario with no passes is valid for the planner: the initial samples stand and a pass far
    // past the empty list still has no fault.
    device::ScenarioPlanner none(device::Scenario{}, initial);
    EXPECT_EQ(device::slotsOfChannels(none.channelsAt(0)), initial);
    EXPECT_EQ(none.faultAt(5).kind, FaultKind::None);
}

// A pass whose conversion never comes (the device asleep, its request
// lost) still sets the samples of the passes after it.
TEST(ScenarioPlanner, PassesLeftOutStillSetTheirSamples)
{
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat);
        // The last entry is empty on purpose: pass 2 sets nothing itself, so what it shows can
        // only come from the entries before it.
        device::ScenarioPlanner planner(
            device::parseScenario(std::string(R"({"passes": [{"counts": [7]}, {"counts": [8]}, {}], "repeat": )") +
                                  (repeat ? "true" : "false") + "}"),
            Samples{});
        EXPECT_EQ(planner.channelsAt(0).cells[0], 7);
        // Going from pass 0 straight to pass 2 has to apply the 8 of the skipped pass. A planner
        // that looked at entry 2 alone would still show 7.
        EXPECT_EQ(planner.channelsAt(2).cells[0], 8);  // pass 1 left out
        // Asking for the same pass twice must not move the planner on; callers may ask for a
        // pass's channels more than once.
        EXPECT_EQ(planner.channelsAt(2).cells[0], 8);  // asked again
        // Passes 3 and 4 left out: a repeating scenario has set 7 then 8 again.
        EXPECT_EQ(planner.channelsAt(5).cells[0], 8);
        // Pass 6 is entry 0 when repeating (6 mod 3 = 0) and sets 7. Without repeat nothing
        // follows the list, and the 8 stays.
        EXPECT_EQ(planner.channelsAt(6).cells[0], repeat ? 7 : 8);
    }
}

TEST(ScenarioFile, NumbersFollowTheOptionsGrammar)
{
    // Each pair is a text and the start of its message. It is the spelling that counts: 1.0 and
    // 1e3 are whole in value and still refused. 18446744073709551616 is 2^64, one more than 64
    // bits hold, and "0x10000" is 65536, one more than a count holds. 5.0000000000000000001 would
    // round to exactly 5 as a double, so the limit has to be checked on the digits and not on the
    // converted number.
    const std::pair<const char *, const char *> refused[] = {
        // Whole numbers are written with digits only.
        {R"({"passes": [{"fault": "drop", "position": 1.0}]})", "passes[0].position: expected a whole number"},
        {R"({"passes": [{"fault": "late", "delay_ms": 1e3}]})", "passes[0].delay_ms: expected a whole number"},
        {R"({"passes": [{"fault": "drop", "position": "3"}]})", "passes[0].position: expected a whole number"},
        {R"({"passes": [{}], "conversion_us": 18446744073709551616})", "conversion_us: expected a whole number"},
        // Cells: exactly 0 to 5, as --cells.
        {R"({"passes": [{"cells": [5.0000000000000000001]}]})", "passes[0].cells[0]: expected a voltage from 0 to 5"},
        {R"({"passes": [{"cells": [-1e-30]}]})", "passes[0].cells[0]: expected a voltage from 0 to 5"},
        {R"({"passes": [{"cells": ["3.7"]}]})", "passes[0].cells[0]: expected a voltage from 0 to 5"},
        // Counts: numbers, or strings as --counts takes them.
        {R"({"passes": [{"counts": [" 5"]}]})", "passes[0].counts[0]: expected a count"},
        {R"({"passes": [{"counts": ["-1"]}]})", "passes[0].counts[0]: expected a count"},
        {R"({"passes": [{"counts": [1.5]}]})", "passes[0].counts[0]: expected a count"},
        {R"({"passes": [{"counts": ["0x10000"]}]})", "passes[0].counts[0]: expected a count"},
    };
    for (const auto &[text, message] : refused) {
        SCOPED_TRACE(text);
        // rfind with position 0 can only match at the very start, which makes this a prefix test:
        // 0 on a match, npos otherwise. The full message may go on with details that the table
        // leaves out.
        EXPECT_EQ(refusal(text).rfind(message, 0), 0U) << refusal(text);
    }
    // The other side of the limits: the first value also rounds to 5 as a double but is below it
    // as written, and both spellings of zero are in range.
    EXPECT_EQ(refusal(R"({"passes": [{"cells": [4.9999999999999999999, 0.0, -0]}]})"), "");
}

TEST(ScenarioFile, TheFirstProblemInTheChecksOrderIsReported)
{
    // Texts here may hold several problems, and the message tells which check ran first. In the
    // second group, for example, a cell of 9 V stands before a bad "repeat" in the file, yet
    // "repeat" is reported. In the first text 31 characters are read, so the end is at column 32.
    // A change to the order of the checks in the parser shows up here.
    const std::pair<const char *, const char *> cases[] = {
        // The text before its meaning.
        {R"({"passes": [{"fault": "zap"}], )", "invalid JSON: line 1, column 32: the file ends early"},
        {R"({"passes": [{"fault": "zap", "fault": "drop"}]})", "passes[0]: key 'fault' given twice"},
        // The top-level object's fields before the entries.
        {R"({"passes": [{"cells": [9]}], "repeat": 3})", "repeat: expected true or false"},
        {R"({"passes": [3], "speed": 1})", "scenario: unknown key 'speed'"},
        {R"({"passes": [{"cells": [9]}], "conversion_us": -1})", "conversion_us: expected a whole number"},
        // The first entry that fails.
        {R"({"passes": [{}, {"fault": "zap"}, 3]})", "passes[1].fault: unknown fault 'zap'"},
        {R"({"passes": [{}, 3, {"fault": "zap"}]})", "passes[1]: expected an object"},
        {R"({"passes": [{}, [{"fault": "zap"}]]})", "passes[1]: expected an object"},
        // Within an entry: unknown keys (the first in the file), both
        // samples, the samples, the fault, the fault's fields.
        {R"({"passes": [{"zeta": 1, "alpha": 2, "cells": [9]}]})", "passes[0]: unknown key 'zeta'"},
        {R"({"passes": [{"cells": [9], "counts": [1], "fault": "zap"}]})", "passes[0]: give either"},
        {R"({"passes": [{"cells": [1, 9], "fault": "zap"}]})", "passes[0].cells[1]: expected a voltage"},
        {R"({"passes": [{"fault": "zap", "mask": 3}]})", "passes[0].fault: unknown fault 'zap'"},
        {R"({"passes": [{"fault": "drop", "mask": 3}]})", "passes[0]: missing 'position'"},
        {R"({"passes": [{"fault": "drop", "position": 1, "mask": 3, "length": 2}]})",
         "passes[0]: 'mask' is not a field of the fault 'drop'"},
        // Lists: too long, or items that are lists or objects.
        {R"({"passes": [{"cells": [[3.7]]}]})", "passes[0].cells[0]: expected a voltage"},
        {R"({"passes": [{"counts": [{"a": 1}]}]})", "passes[0].counts[0]: expected a count"},
        {R"({"passes": [{"cells": {"a": 1}}]})", "passes[0].cells: expected a list of 1 to 16 voltages"},
        {R"({"passes": [{"cells": []}]})", "passes[0].cells: expected a list of 1 to 16 voltages"},
        {R"({"passes": [{}], "repeat": [true]})", "repeat: expected true or false"},
        {R"({"passes": {"a": [1]}})", "passes: expected a non-empty list"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        // Only the start is compared, so a message may list the allowed values after it without
        // being repeated in the table.
        EXPECT_EQ(refusal(text).rfind(message, 0), 0U) << refusal(text);
    }
}

// The device's own faults: a damaged command frame by its frame in the
// pass or, in the first pass, by the configuration's row; a lost wake
// pulse (the first, unless named); a brown-out and a stuck shutdown.
TEST(ScenarioFile, TheDevicesOwnFaults)
{
    device::Scenario sc = device::parseScenario(R"({"passes": [
        {"fault": "command-corrupt", "row": 19, "position": 4, "mask": 1},
        {"fault": "command-corrupt", "frame": 2, "position": 13},
        {"fault": "lost-wake"}, {"fault": "lost-wake", "wake": 2},
        {"fault": "brown-out"}, {"fault": "stuck-shutdown"}]})");
    ASSERT_EQ(sc.passCount(), 6U);
    // True for this mixed list, while the scenario with a brown-out alone further down gives
    // false: that fault doesn't count as one before the request.
    EXPECT_TRUE(sc.hasPreRequestFaults());
    EXPECT_EQ(sc.fault(0).kind, FaultKind::CommandCorrupt);
    // "row" and "frame" are two ways to name the frame and end in the same field, which is why an
    // entry may give only one of them and why a row is refused after the first pass.
    EXPECT_EQ(sc.fault(0).frame, 19U);
    EXPECT_EQ(sc.fault(0).position, 4U);
    EXPECT_EQ(sc.fault(0).mask, 1);
    EXPECT_EQ(sc.fault(1).frame, 2U);
    // 13 is the last position allowed; the refusals below take 14 as the first one outside.
    EXPECT_EQ(sc.fault(1).position, 13U);
    // The entry gives no mask, so this is the default, all eight bits. "position" has no default
    // and is refused when missing.
    EXPECT_EQ(sc.fault(1).mask, 255);
    EXPECT_EQ(sc.fault(2).kind, FaultKind::LostWake);
    // Wakes are counted from 1, and 1 is also what an entry without "wake" gets; a wake of 0 is
    // refused below.
    EXPECT_EQ(sc.fault(2).wake, 1U);
    EXPECT_EQ(sc.fault(3).wake, 2U);
    EXPECT_EQ(sc.fault(4).kind, FaultKind::BrownOut);
    EXPECT_EQ(sc.fault(5).kind, FaultKind::StuckShutdown);
    EXPECT_FALSE(device::parseScenario(R"({"passes": [{"fault": "brown-out"}]})").hasPreRequestFaults());

    // The limits of each field, and the fields that don't belong: "wake" and "frame" are known
    // keys, but each is refused beside a fault that doesn't use it, and "row" is refused where
    // there is no fault at all.
    const std::pair<const char *, const char *> refused[] = {
        {R"({"passes": [{}, {"fault": "command-corrupt", "row": 3, "position": 0}]})",
         "passes[1].row: a row of the configuration is sent in the first pass"},
        {R"({"passes": [{"fault": "command-corrupt", "row": 3, "frame": 3, "position": 0}]})",
         "passes[0]: give either 'frame' or 'row'"},
        {R"({"passes": [{"fault": "command-corrupt", "position": 0}]})", "passes[0]: give either 'frame' or 'row'"},
        {R"({"passes": [{"fault": "command-corrupt", "frame": 0, "position": 0}]})",
         "passes[0].frame: expected a whole number from 1 to 65535"},
        {R"({"passes": [{"fault": "command-corrupt", "frame": 1, "position": 14}]})",
         "passes[0].position: expected a whole number from 0 to 13"},
        {R"({"passes": [{"fault": "command-corrupt", "frame": 1}]})", "passes[0]: missing 'position'"},
        {R"({"passes": [{"fault": "lost-wake", "wake": 0}]})", "passes[0].wake: expected a whole number from 1"},
        {R"({"passes": [{"fault": "brown-out", "wake": 1}]})",
         "passes[0]: 'wake' is not a field of the fault 'brown-out'"},
        {R"({"passes": [{"fault": "corrupt", "position": 1, "frame": 1}]})",
         "passes[0]: 'frame' is not a field of the fault 'corrupt'"},
        {R"({"passes": [{"row": 1}]})", "passes[0]: 'row' given without a 'fault'"},
    };
    for (const auto &[text, message] : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(refusal(text).rfind(message, 0), 0U) << refusal(text);
    }
}

// Cells 1-16 go to their slots (9-16 after the configured answer's 18),
// counts to slots 1-32 in order.
TEST(ScenarioFile, SamplesInTheirSlots)
{
    device::Scenario sc = device::parseScenario(R"({"passes": [
        {"cells": [1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3]},
        {"counts": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                    27, 28, 29, 30, 31, 32]}]})");
    // The voltages change at cell 9 and again at cell 16, so a cell put in a wrong group of slots
    // gives a wrong count.
    device::Channels cells = device::channelsOfSlots(*sc.samples(0));
    EXPECT_EQ(cells.cells[7], ref::countForVolts(1));
    EXPECT_EQ(cells.cells[8], ref::countForVolts(2));
    EXPECT_EQ(cells.cells[15], ref::countForVolts(3));
    // A list of cells says nothing about the other inputs, and their slots between and after the
    // cells stay 0.
    EXPECT_EQ(cells.inputs, (std::array<std::uint16_t, 16>{}));
    // Each count equals its slot number, so the expected values read as slots: 1-8 are cells 1-8,
    // 9-18 the first ten inputs, 19-26 cells 9-16, and 27-32 the last six inputs.
    device::Channels counts = device::channelsOfSlots(*sc.samples(1));
    EXPECT_EQ(counts.cells[0], 1);
    EXPECT_EQ(counts.cells[7], 8);
    EXPECT_EQ(counts.inputs[0], 9);
    EXPECT_EQ(counts.inputs[9], 18);
    EXPECT_EQ(counts.cells[8], 19);
    EXPECT_EQ(counts.cells[15], 26);
    EXPECT_EQ(counts.inputs[10], 27);
    EXPECT_EQ(counts.inputs[15], 32);
    // Back again to slots: the two conversions have to be exact inverses over all 32 slots, or
    // samples would move when the planner's channels are turned into an answer.
    EXPECT_EQ(device::slotsOfChannels(counts), *sc.samples(1));
    EXPECT_EQ(refusal(R"({"passes": [{"cells": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]}]})"),
              "passes[0].cells: expected a list of 1 to 16 voltages");
}

TEST(ScenarioFile, ListsAreCheckedAtTheirLengthLimits)
{
    // Builds a scenario whose noise has n bytes, all 7; n = 2 gives "bytes": [7, 7].
    auto bytes = [](int n) {
        std::string list;
        for (int i = 0; i < n; i++) {
            list += i == 0 ? "7" : ", 7";
        }
        return R"({"passes": [{"fault": "noise", "bytes": [)" + list + "]}]}";
    };
    // 64 is the last length taken and 65 the first refused. The very long list must give the same
    // message as the one that is a single byte over.
    EXPECT_EQ(device::parseScenario(bytes(64)).fault(0).bytes.size(), 64U);
    EXPECT_EQ(refusal(bytes(65)), "passes[0].bytes: expected a list of 1 to 64 bytes");
    EXPECT_EQ(refusal(bytes(100000)), "passes[0].bytes: expected a list of 1 to 64 bytes");
}

TEST(ScenarioFile, DeepValuesAreReadUpToTheLimit)
{
    // 64 levels in all: read, and refused for what they mean.
    std::string deep = R"({"passes": [{"x": )" + std::string(61, '[') + std::string(61, ']') + "}]}";
    // The outer object, the list of passes and the entry are three levels, and 61 brackets make
    // 64. The unknown key is reported, which shows that the nesting itself was accepted.
    EXPECT_EQ(refusal(deep), "passes[0]: unknown key 'x'");
    std::string tooDeep = R"({"passes": [{"x": )" + std::string(62, '[') + std::string(62, ']') + "}]}";
    // One bracket more is refused while the text is read, before the key is looked at. 18
    // characters come before the first bracket, so the 62nd, which opens level 65, is at column
    // 80.
    EXPECT_EQ(refusal(tooDeep), "line 1, column 80: nested more than 64 levels deep");
}

// A pack of cells in place of the samples.

bool sameCell(const device::CellParams &a, const device::CellParams &b)
{
    // Compares exactly, without a tolerance: the expected cells are made from the same numbers by
    // the same steps. A field added to CellParams goes unchecked until it is added here.
    return a.capacityAh == b.capacityAh && a.r0Ohm == b.r0Ohm && a.r1Ohm == b.r1Ohm && a.tauSeconds == b.tauSeconds &&
           a.initialSoc == b.initialSoc;
}

// True when both lists hold the same breakpoints in the same order. Order matters, since two
// points at one time make a step from the first value to the second.
bool samePoints(const std::vector<device::Breakpoint> &got, const std::vector<device::Breakpoint> &want)
{
    // The sizes come first because the loop below indexes both lists by the length of one.
    if (got.size() != want.size()) {
        return false;
    }
    for (std::size_t i = 0; i < got.size(); i++) {
        if (got[i].at != want[i].at || got[i].value != want[i].value) {
            return false;
        }
    }
    return true;
}

TEST(ScenarioPack, EachFieldGivesThePackModelItsValue)
{
    device::Scenario sc = device::parseScenario(R"({
        "conversion_us": 500,
        "pack": {
            "pass_s": 0.25,
            "cells": 4,
            "cell": {"capacity_ah": 2.5, "r0_ohm": 0.03, "r1_ohm": 0.01, "tau_s": 45, "soc": 0.6},
            "spread": {"capacity": 0.05, "resistance": 0.1, "soc": 0.02, "seed": 7},
            "overrides": [{"cell": 3, "capacity_ah": 1.2, "soc": 1}],
            "current": {"constant": -2.5},
            "noise": {"seed": 3, "cells": 4, "others": 0},
            "others": [100, "0x10"]
        },
        "passes": [{}, {"fault": "no-answer"}]
    })");
    // The pack is optional, and dereferencing it when it is absent would be undefined, so the test
    // stops here.
    ASSERT_TRUE(sc.pack.has_value());
    const device::ScenarioPack &p = *sc.pack;
    EXPECT_EQ(p.passInterval, sim::microseconds(250000));
    // The spread is the pack model's, then cell 3 set apart.
    std::vector<device::CellParams> cells =
        device::spreadCells(device::CellParams{2.5, 0.03, 0.01, 45, 0.6}, 4, device::CellSpread{0.05, 0.1, 0.02, 7});
    // Cells are numbered from 1 in the file, so "cell": 3 is index 2. The override replaces only
    // the fields it names, after the spread: this cell keeps its spread resistances and time
    // constant.
    cells[2].capacityAh = 1.2;
    cells[2].initialSoc = 1;
    ASSERT_EQ(p.description.cells.size(), 4U);
    for (std::size_t k = 0; k < 4; k++) {
        EXPECT_TRUE(sameCell(p.description.cells[k], cells[k])) << "cell " << k + 1;
    }
    // Guards the loop above: if the spread did nothing, all four comparisons could still agree.
    // Cells 1 and 2 have no override, so only the spread can set them apart.
    EXPECT_FALSE(sameCell(p.description.cells[0], p.description.cells[1]));
    // A constant is a single breakpoint at time 0. The sign is kept as written.
    EXPECT_TRUE(samePoints(p.description.current.points, {device::Breakpoint{sim::Nanos{0}, -2.5}}));
    EXPECT_EQ(p.description.noise.seed, 3U);
    EXPECT_EQ(p.description.noise.cellCounts, 4U);
    // An explicit 0 is kept and not taken for a field left out, which would get a default.
    EXPECT_EQ(p.description.noise.otherCounts, 0U);
    ASSERT_EQ(p.description.others.size(), 2U);
    EXPECT_TRUE(samePoints(p.description.others[0].points, {device::Breakpoint{sim::Nanos{0}, 100}}));
    // The others take strings as "counts" does: "0x10" is 16.
    EXPECT_TRUE(samePoints(p.description.others[1].points, {device::Breakpoint{sim::Nanos{0}, 16}}));
    EXPECT_FALSE(p.currentFile.has_value());
    // The passes give faults alone.
    ASSERT_EQ(sc.passCount(), 2U);
    EXPECT_EQ(sc.samples(0), nullptr);
    EXPECT_EQ(sc.fault(1).kind, device::FaultKind::NoAnswer);
    EXPECT_EQ(sc.conversionDelay, sim::microseconds(500));
}

TEST(ScenarioPack, AnEmptyPackIsEightDefaultCellsAtRest)
{
    device::Scenario sc = device::parseScenario(R"({"pack": {}})");
    ASSERT_TRUE(sc.pack.has_value());
    // "passes" may be left out beside a pack; an empty list is still refused, as
    // RefusalsNameTheField checks.
    EXPECT_EQ(sc.passCount(), 0U);
    ASSERT_EQ(sc.pack->description.cells.size(), 8U);
    for (const device::CellParams &c : sc.pack->description.cells) {
        EXPECT_TRUE(sameCell(c, device::kDefaultCell));
    }
    EXPECT_TRUE(samePoints(sc.pack->description.current.points, {device::Breakpoint{sim::Nanos{0}, 0.0}}));
    EXPECT_TRUE(sc.pack->description.others.empty());
    EXPECT_EQ(sc.pack->description.noise.cellCounts, 2U);
    EXPECT_EQ(sc.pack->passInterval, sim::milliseconds(1000));
    // Without a pack there is none.
    EXPECT_FALSE(device::parseScenario(R"({"passes": [{}]})").pack.has_value());
}

// Steps set the current from each time on (0 A before the first), ramps
// are linear between their pairs (a time given twice a step).
TEST(ScenarioPack, StepsAndRampsAsBreakpoints)
{
    struct Case {
        const char *current;
        std::vector<device::Breakpoint> points;
    };
    const sim::Nanos s = sim::milliseconds(1000);
    // Each step gives two points at its time, the value before and the new one, so n steps give 2n
    // points. [10, 5] becomes (10 s, 0) and (10 s, 5); the next starts from that 5 at 20.5 s.
    // Ramps give one point a pair and no 0 A point in front. A file gives only a 0 A point here,
    // since parsing alone doesn't read it.
    const Case cases[] = {
        {R"({"steps": [[0, 3]]})", {{sim::Nanos{}, 0.0}, {sim::Nanos{}, 3.0}}},
        {R"({"steps": [[10, 5], [20.5, -1]]})",
         {{10 * s, 0.0}, {10 * s, 5.0}, {20 * s + s / 2, 5.0}, {20 * s + s / 2, -1.0}}},
        {R"({"ramps": [[0, 0], [60, 3], [60, -3], [90, 0]]})",
         {{sim::Nanos{}, 0.0}, {60 * s, 3.0}, {60 * s, -3.0}, {90 * s, 0.0}}},
        {R"({"ramps": [[5, 1]]})", {{5 * s, 1.0}}},
        {R"({"file": "trace.csv"})", {{sim::Nanos{}, 0.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current);
        device::Scenario sc = device::parseScenario(std::string(R"({"pack": {"current": )") + c.current + "}}");
        EXPECT_TRUE(samePoints(sc.pack->description.current.points, c.points));
    }
    device::Scenario file = device::parseScenario(R"({"pack": {"current": {"file": "trace.csv"}}})");
    EXPECT_EQ(file.pack->currentFile, "trace.csv");
    // The path is set by loadScenario, which knows the scenario's folder; parseScenario has only
    // the text and keeps the name.
    EXPECT_FALSE(file.pack->currentPath.has_value());
}

TEST(ScenarioPack, RefusalsNameTheField)
{
    struct Case {
        const char *text;
        const char *message;
    };
    // Some limits depend on other fields: overrides may be as many as the cells, 8 by default, and
    // with "cells": 2 a cell 3 is out of range. Ramp times may be equal twice but not three times,
    // and the index in the message is that of the offending pair. 1e9 s is itself allowed, so the
    // ramp with 1000000000.5 is refused at its second pair.
    const Case cases[] = {
        {R"({"pack": []})", "pack: expected an object"},
        {R"({"pack": {"cells": 0}})", "pack.cells: expected a whole number from 1 to 16"},
        {R"({"pack": {"cell": {"r0_ohm": -0.001}}})", "pack.cell.r0_ohm: expected a number from 0 to 10 ohm"},
        {R"({"pack": {"cell": {"tau": 3}}})", "pack.cell: unknown key 'tau'"},
        {R"({"pack": {"spread": {"capacity": 0.6}}})", "pack.spread.capacity: expected a number from 0 to 0.5"},
        {R"({"pack": {"overrides": []}})", "pack.overrides: expected a list of 1 to 8 cells"},
        {R"({"pack": {"cells": 2, "overrides": [{"cell": 3}]}})",
         "pack.overrides[0].cell: expected a whole number from 1 to 2"},
        {R"({"pack": {"overrides": [{"soc": 1}]}})", "pack.overrides[0]: missing 'cell'"},
        {R"({"pack": {"current": {}}})", "pack.current: give one of 'constant', 'steps', 'ramps' or 'file'"},
        {R"({"pack": {"current": {"steps": [[1, 2, 3]]}}})",
         "pack.current.steps[0]: expected a pair [time_s, current_a]"},
        {R"({"pack": {"current": {"ramps": [[2, 0], [1, 0]]}}})",
         "pack.current.ramps[1][0]: a time before the one before"},
        {R"({"pack": {"current": {"ramps": [[1, 0], [1, 2], [1, 3]]}}})",
         "pack.current.ramps[2][0]: a third pair at one time (two make a step)"},
        {R"({"pack": {"current": {"ramps": [[1e9, 0], [1000000000.5, 0]]}}})",
         "pack.current.ramps[1][0]: expected a number from 0 to 1000000000 s"},
        {R"({"pack": {"current": {"file": ""}}})", "pack.current.file: expected the name of a CSV file"},
        {R"({"pack": {"noise": {"seed": -1}}})",
         "pack.noise.seed: expected a whole number from 0 to 18446744073709551615"},
        {R"({"pack": {"others": [65536]}})", "pack.others[0]: expected a count from 0 to 65535"},
        {R"({"pack": {"pass_s": 0}})", "pack.pass_s: expected a number from 0.001 to 3600 s"},
        {R"({"pack": {}, "passes": []})", "passes: expected a non-empty list"},
        {R"({"pack": {}, "passes": [{"counts": [1]}]})",
         "passes[0]: the pack gives the samples: no 'cells' or 'counts' with a 'pack'"},
        // The top-level fields are checked before the pack, the pack
        // before the passes.
        {R"({"pack": {"cells": 0}, "repeat": 1})", "repeat: expected true or false"},
        {R"({"passes": [{"fault": "zap"}], "pack": {"cells": 0}})", "pack.cells: expected a whole number from 1 to 16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string got = refusal(c.text);
        // substr cuts the message to the expected length, or leaves it whole if shorter, so a
        // mismatch prints the two beginnings side by side.
        EXPECT_EQ(got.substr(0, std::string(c.message).size()), c.message) << got;
    }
}

// A long trace belongs in a CSV file: a steps list is bounded, and so is
// all that the pack object holds.
TEST(ScenarioPack, ListsAreBounded)
{
    // Builds a steps list of n pairs at 0, 1, 2 and so on seconds, each to 1 A. The times rise, so
    // only the length can be at fault.
    auto steps = [](std::size_t n) {
        std::string text = R"({"pack": {"current": {"steps": [)";
        for (std::size_t i = 0; i < n; i++) {
            text += (i ? "," : "") + std::string("[") + std::to_string(i) + ",1]";
        }
        return text + "]}}}";
    };
    device::Scenario longest = device::parseScenario(steps(10000));
    // Two breakpoints a step: 10000 steps, the most allowed, give 20000.
    EXPECT_EQ(longest.pack->description.current.points.size(), 20000U);
    // Even with each pair and both its numbers counted, 10001 steps come to 30003 values, below
    // the bound of 40000 for the whole pack, so it is the list's own limit that answers.
    EXPECT_NE(refusal(steps(10001)).find("pack.current.steps: expected a list of 1 to 10000"), std::string::npos);
    // Values kept beyond the pack's bound are refused whatever they are.
    std::string many = R"({"pack": {"cells": 8, "x": [0)";
    for (int i = 0; i < 40000; i++) {
        many += ",0";
    }
    many += "]}}";
    // The list holds 40001 zeros under a key the pack doesn't know. The bound is reported and not
    // the unknown key, so the count is checked before the keys.
    EXPECT_NE(refusal(many).find("pack: more than 40000 values"), std::string::npos) << refusal(many);
}

// Gives each test a scratch folder, dir; writeFile() and file() take names relative to it.
class ScenarioPackFile : public test_support::ScratchFolderTest {
protected:
    ScenarioPackFile() : ScratchFolderTest("bms-scenario-pack") {}
};

// The current file is read from the scenario file's folder (a relative
// name), or where an absolute name says.
TEST_F(ScenarioPackFile, TheCurrentFileIsReadBesideTheScenario)
{
    // The trace lies only in the subfolder, beside the scenario. A relative name looked up from
    // anywhere else wouldn't find it.
    std::filesystem::create_directory(dir / "sub");
    writeFile("sub/trace.csv", "time_s,current_a\n0,1\n10,3\n");
    writeFile("sub/scenario.json", R"({"pack": {"current": {"file": "trace.csv"}}})");
    device::Scenario sc = device::loadScenario(file("sub/scenario.json").string());
    const sim::Nanos s = sim::milliseconds(1000);
    // The rows become breakpoints as they are, in place of the 0 A point that parsing alone
    // leaves; no point is added in front of the first row.
    EXPECT_TRUE(samePoints(sc.pack->description.current.points, {{sim::Nanos{}, 1.0}, {10 * s, 3.0}}));
    EXPECT_EQ(sc.pack->currentPath, file("sub/trace.csv").string());

    // This scenario is one folder above the trace, so the trace is found by its absolute name and
    // not by being beside the scenario.
    writeFile("absolute.json", R"({"pack": {"current": {"file": ")" + file("sub/trace.csv").string() + R"("}}})");
    device::Scenario abs = device::loadScenario(file("absolute.json").string());
    EXPECT_EQ(abs.pack->description.current.points.size(), 2U);

    // A fault of the trace names both files, the field and the line.
    writeFile("sub/trace.csv", "time_s,current_a\n0,1\n-1,3\n");
    // refusal() doesn't serve here, as it only parses text; the trace is read by loadScenario.
    try {
        device::loadScenario(file("sub/scenario.json").string());
        // Without this a load that throws nothing would skip the catch block and the test would
        // pass.
        ADD_FAILURE() << "a bad trace taken";
    } catch (const std::runtime_error &e) {
        std::string m = e.what();
        // Searched for and not compared whole, because the message holds the path of the scratch
        // folder.
        EXPECT_NE(m.find("scenario.json': pack.current.file: current file '"), std::string::npos) << m;
        EXPECT_NE(m.find("trace.csv': line 3: the time -1 s is out of range"), std::string::npos) << m;
    }
}

}  // namespace
