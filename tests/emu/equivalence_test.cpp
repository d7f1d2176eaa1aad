// SPDX-License-Identifier: Apache-2.0
// The target image on the emulated board against the firmware on the virtual
// microcontroller: the same console output byte for byte, and frame logs
// with the same frames, bytes and order.
//
// Times follow one clock. The virtual microcontroller's delays last what the
// image's delay loops last under the emulated board's cycle model (one
// figure, runner::targetDelays()), and the longest stretches of code
// between kit calls (start-up, formatting a line) take a nominal time on
// the host; the rest of the code the host runs in no time (frame building,
// checks, polling the transmitter, the sum of the samples). Each gap from
// one log line to the next therefore may differ by 0.5 % of the host's gap
// plus 20 us; a TXLOW length by the same rule.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runner.h"

namespace emu_test {
namespace {

constexpr double kGapRelative = 0.005;
constexpr double kGapAbsoluteNs = 20'000;

bool withinTolerance(std::uint64_t host, std::uint64_t emulated)
{
    double diff = std::fabs(static_cast<double>(emulated) - static_cast<double>(host));
    return diff <= kGapRelative * static_cast<double>(host) + kGapAbsoluteNs;
}

// Compares two frame logs line by line; times by the gaps between lines.
void expectSameFrames(const std::string &hostLog, const std::string &emuLog)
{
    auto host = parseFrameLog(hostLog);
    auto emu = parseFrameLog(emuLog);
    ASSERT_FALSE(host.empty());
    ASSERT_EQ(host.size(), emu.size()) << "host log:\n" << hostLog << "emulator log:\n" << emuLog;
    for (std::size_t i = 0; i < host.size(); i++) {
        SCOPED_TRACE("frame log line " + std::to_string(i + 1) + ": host '" + host[i].kind + " " + host[i].rest +
                     "', emulator '" + emu[i].kind + " " + emu[i].rest + "'");
        ASSERT_EQ(host[i].kind, emu[i].kind);
        if (host[i].kind == "TXLOW") {
            EXPECT_TRUE(withinTolerance(parseMicros(host[i].rest), parseMicros(emu[i].rest)));
        } else {
            EXPECT_EQ(host[i].rest, emu[i].rest);
        }
        std::uint64_t hostGap = i == 0 ? host[0].ns : host[i].ns - host[i - 1].ns;
        std::uint64_t emuGap = i == 0 ? emu[0].ns : emu[i].ns - emu[i - 1].ns;
        EXPECT_TRUE(withinTolerance(hostGap, emuGap))
            << "gap " << hostGap << " ns on the host, " << emuGap << " ns on the emulator";
    }
}

class Equivalence : public ScratchTest {
protected:
    void SetUp() override
    {
        if (!imageExists(BMS_TARGET_IMAGE_PATH)) {
            GTEST_SKIP() << "no target image at " << BMS_TARGET_IMAGE_PATH
                         << " (cmake --preset target && cmake --build --preset target)";
        }
        ScratchTest::SetUp();
    }

    struct Both {
        Output host;
        Output emu;
        std::string hostFrames;
        std::string emuFrames;
    };

    Both runBoth(std::vector<std::string> args)
    {
        Both b;
        std::vector<std::string> hostArgs = args;
        hostArgs.insert(hostArgs.end(), {"--fast", "--frames", file("host.log").string()});
        b.host = run(BMS_SIM_PATH, hostArgs);
        b.hostFrames = readFile(file("host.log"));
        std::vector<std::string> emuArgs{BMS_TARGET_IMAGE_PATH};
        emuArgs.insert(emuArgs.end(), args.begin(), args.end());
        emuArgs.insert(emuArgs.end(), {"--fast", "--frames", file("emu.log").string()});
        b.emu = run(BMS_EMU_PATH, emuArgs);
        b.emuFrames = readFile(file("emu.log"));
        return b;
    }
};

const std::string kBanner = "Battery  Management System .\n";
const std::string kGood = "Pack Voltage= 29.600019\n";
const std::string kZero = "Pack Voltage= 0.000000\n";

struct ScenarioCase {
    const char *name;
    const char *scenario;  // nullptr: none
    int passes;
    std::string expected;  // stdout of both runners
};

void PrintTo(const ScenarioCase &c, std::ostream *os) { *os << c.name; }

class ScenarioEquivalence : public Equivalence, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(ScenarioEquivalence, SameOutputAndFrames)
{
    const ScenarioCase &c = GetParam();
    std::vector<std::string> args{"--passes", std::to_string(c.passes)};
    if (c.scenario != nullptr) {
        args.push_back("--scenario");
        args.push_back(writeFile("scenario.json", c.scenario).string());
    }
    Both b = runBoth(args);
    ASSERT_EQ(b.host.status, 0) << b.host.err;
    ASSERT_EQ(b.emu.status, 0) << b.emu.err;
    EXPECT_EQ(b.emu.err, "");
    EXPECT_EQ(b.host.out, c.expected);
    EXPECT_EQ(b.emu.out, b.host.out);
    expectSameFrames(b.hostFrames, b.emuFrames);
}

std::string repeat(const std::string &line, int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        s += line;
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScenarioEquivalence,
    ::testing::Values(ScenarioCase{"default", nullptr, 3, kBanner + repeat(kGood, 3)},
                      ScenarioCase{"no_answer", R"({"passes": [{"fault": "no-answer"}]})", 3,
                                   kBanner + kZero + repeat(kGood, 2)},
                      ScenarioCase{"corrupt", R"({"passes": [{"fault": "corrupt", "position": 5}]})", 3,
                                   kBanner + kZero + repeat(kGood, 2)},
                      ScenarioCase{"truncate", R"({"passes": [{"fault": "truncate", "length": 20}]})", 3,
                                   kBanner + kZero + repeat(kGood, 2)},
                      ScenarioCase{"drop", R"({"passes": [{"fault": "drop", "position": 3}]})", 3,
                                   kBanner + kZero + repeat(kGood, 2)},
                      ScenarioCase{"noise", R"({"passes": [{"fault": "noise", "bytes": [1, 2, 3]}]})", 3,
                                   kBanner + kZero + repeat(kGood, 2)},
                      ScenarioCase{"length_code", R"({"passes": [{"fault": "length-code", "value": 50}]})", 3,
                                   kBanner + kZero + repeat(kGood, 2)},
                      // A shorter frame whose check matches is not a whole answer: the
                      // pass repeats the last value.
                      ScenarioCase{"length_code_fixed_check",
                                   R"({"passes": [{}, {"fault": "length-code", "value": 10, "fix_check": true}]})", 3,
                                   kBanner + repeat(kGood, 3)},
                      // The answer comes 12 ms late, after the 10 ms limit: it arrives
                      // during the one-second delay and is dropped.
                      ScenarioCase{"late_into_delay", R"({"passes": [{"fault": "late", "delay_ms": 12}]})", 3,
                                   kBanner + kZero + repeat(kGood, 2)},
                      ScenarioCase{"mixed", R"({"passes": [{"fault": "no-answer"}, {"fault": "corrupt", "position": 38},
                                  {"counts": [14451, 14451, 14451, 14451, 14451, 14451, 14451, 14451]},
                                  {"fault": "late", "delay_ms": 3}, {"fault": "truncate", "length": 1}]})",
                                   6, kBanner + kZero + kZero + repeat("Pack Voltage= 8.820313\n", 4)}),
    [](const auto &p) { return std::string(p.param.name); });

// The faults that reach the device, and its fault line: the same frame
// logs (FAULT notes, fault line edges) on both.
INSTANTIATE_TEST_SUITE_P(
    DeviceFaults, ScenarioEquivalence,
    ::testing::Values(
        // Register 3 keeps its reset value: nothing is selected, nothing sent.
        ScenarioCase{"row_19_damaged",
                     R"({"passes": [{"fault": "command-corrupt", "row": 19, "position": 4, "mask": 1}]})", 3,
                     kBanner + repeat(kZero, 3)},
        // Pass 1's frame 28: its sampling request, after the 26 rows and the
        // write of register 20.
        ScenarioCase{"first_request_damaged",
                     R"({"passes": [{"fault": "command-corrupt", "frame": 28, "position": 0, "mask": 6}]})", 3,
                     kBanner + kZero + repeat(kGood, 2)},
        ScenarioCase{"brown_out", R"({"passes": [{}, {"fault": "brown-out"}, {}]})", 3, kBanner + repeat(kGood, 3)},
        ScenarioCase{"configuration_wake_lost", R"({"passes": [{"fault": "lost-wake"}]})", 3,
                     kBanner + repeat(kZero, 3)},
        ScenarioCase{"brown_out_and_wake_lost",
                     R"({"passes": [{}, {"fault": "brown-out"}, {"fault": "lost-wake"}, {}]})", 4,
                     kBanner + repeat(kGood, 4)},
        ScenarioCase{"stuck_shutdown", R"({"passes": [{}, {"fault": "stuck-shutdown"}, {}]})", 3,
                     kBanner + repeat(kGood, 3)},
        ScenarioCase{"fault_line",
                     R"({"passes": [{"cells": [3.7, 3.7, 3.7, 4.3, 3.7, 3.7, 3.7, 3.7]},
                                    {"cells": [3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7]}]})",
                     3, kBanner + "Pack Voltage= 30.200005\n" + repeat(kGood, 2)}),
    [](const auto &p) { return std::string(p.param.name); });

// The image's interrupt handling: the receive interrupts and the compare
// interrupt of the time limit in the same pass.
INSTANTIATE_TEST_SUITE_P(
    Interrupts, ScenarioEquivalence,
    ::testing::Values(
        // The answer starts just after the limit: none of it may land in
        // the next pass's buffer, whose answer is taken.
        ScenarioCase{"late_just_after_timeout", R"({"passes": [{"fault": "late", "delay_ms": 9}]})", 3,
                     kBanner + kZero + repeat(kGood, 2)},
        // The limit comes in the middle of the answer: the bytes before it
        // are stored, the rest dropped, and no frame appears from them.
        ScenarioCase{"timeout_during_answer", R"({"passes": [{"fault": "late", "delay_ms": 8}]})", 3,
                     kBanner + kZero + repeat(kGood, 2)},
        // Two late passes in a row: each time limit is 10 ms later than the
        // one before, so the second late answer is taken.
        ScenarioCase{"late_twice",
                     R"({"passes": [{"fault": "late", "delay_ms": 9}, {"fault": "late", "delay_ms": 9}]})", 3,
                     kBanner + kZero + repeat(kGood, 2)}),
    [](const auto &p) { return std::string(p.param.name); });

struct CountsCase {
    const char *name;
    const char *counts;
};

void PrintTo(const CountsCase &c, std::ostream *os) { *os << c.counts; }

class SampleEquivalence : public Equivalence, public ::testing::WithParamInterface<CountsCase> {};

TEST_P(SampleEquivalence, SamePackVoltage)
{
    Both b = runBoth({"--passes", "1", "--counts", GetParam().counts});
    ASSERT_EQ(b.host.status, 0) << b.host.err;
    ASSERT_EQ(b.emu.status, 0) << b.emu.err;
    auto hostLines = splitLines(b.host.out);
    ASSERT_EQ(hostLines.size(), 2U);
    EXPECT_EQ(hostLines[1].rfind("Pack Voltage= ", 0), 0U);
    EXPECT_EQ(b.emu.out, b.host.out);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SampleEquivalence,
    ::testing::Values(CountsCase{"zero", "0"}, CountsCase{"all_zero", "0,0,0,0,0,0,0,0"},
                      CountsCase{"full_scale", "0xFFFF,0xFFFF,0xFFFF,0xFFFF,0xFFFF,0xFFFF,0xFFFF,0xFFFF"},
                      CountsCase{"odd", "1,3,5,7,9,11,13,15"}, CountsCase{"one", "1"},
                      CountsCase{"mixed", "12345,0x7FFF,1,65535,0,4242,0x8001,999"},
                      CountsCase{"high_bytes_only", "0x0100,0x0200,0x0400,0x0800,0x1000,0x2000,0x4000,0x8000"},
                      CountsCase{"beyond_the_eight_cells", "1,1,1,1,1,1,1,1,0xFFFF,0xFFFF"}),
    [](const auto &p) { return std::string(p.param.name); });

// Eight samples of 0x3873 sum to exactly 8.8203125: a tie that the
// firmware's formatter rounds up, unlike the host C library's printf.
TEST_F(Equivalence, ExactTieRoundsUpOnBoth)
{
    Both b = runBoth({"--passes", "1", "--counts", "0x3873,0x3873,0x3873,0x3873,0x3873,0x3873,0x3873,0x3873"});
    EXPECT_EQ(b.host.out, kBanner + "Pack Voltage= 8.820313\n");
    EXPECT_EQ(b.emu.out, b.host.out);
}

// A pack of cells behind the device, with seeded noise and a stepping
// current: the same values printed, and the same answers byte for byte
// in the frame logs (the samples the device sent, its noise included).
TEST_F(Equivalence, APackRunIsTheSameOnBoth)
{
    Both b = runBoth({"--passes", "40", "--scenario",
                      writeFile("pack.json", R"({"pack": {
        "cells": 8, "cell": {"soc": 0.3}, "spread": {"capacity": 0.1, "soc": 0.05, "seed": 4},
        "current": {"ramps": [[0, 0], [5, 20], [12, 20], [12, -8], [30, 0]]},
        "noise": {"seed": 77, "cells": 5, "others": 5}, "others": [1000, 2000, 3000]}})")
                          .string()});
    ASSERT_EQ(b.host.status, 0) << b.host.err;
    ASSERT_EQ(b.emu.status, 0) << b.emu.err;
    EXPECT_EQ(splitLines(b.host.out).size(), 41U);
    EXPECT_EQ(b.emu.out, b.host.out);
    expectSameFrames(b.hostFrames, b.emuFrames);
}

// The completion flags reach the waveform from the image's stores to them:
// both runners show the same sequence of flag changes.
TEST_F(Equivalence, SameFlagChangesInTheWaveform)
{
    auto flagChanges = [](const std::string &vcd) {
        // Identifiers of the two flag variables, then their value changes.
        std::string rx, timeout, changes;
        for (const std::string &line : splitLines(vcd)) {
            std::istringstream in(line);
            std::string word, type, size, id, name;
            in >> word;
            if (word == "$var") {
                in >> type >> size >> id >> name;
                if (name.find("rx_rdy") != std::string::npos || name.find("RX_RDY") != std::string::npos) {
                    rx = id;
                } else if (name.find("timeout") != std::string::npos || name.find("TIMEOUT") != std::string::npos) {
                    timeout = id;
                }
            } else if (!rx.empty() && line.size() >= 2 && (line[0] == '0' || line[0] == '1')) {
                std::string id2 = line.substr(1);
                if (id2 == rx || id2 == timeout) {
                    changes += (id2 == rx ? "R" : "T") + line.substr(0, 1) + " ";
                }
            }
        }
        return changes;
    };
    std::string scenario = writeFile("late.json", R"({"passes": [{"fault": "late", "delay_ms": 9}, {}]})").string();
    Output host =
        run(BMS_SIM_PATH, {"--fast", "--passes", "3", "--scenario", scenario, "--vcd", file("host.vcd").string()});
    Output emu = run(BMS_EMU_PATH, {BMS_TARGET_IMAGE_PATH, "--fast", "--passes", "3", "--scenario", scenario, "--vcd",
                                    file("emu.vcd").string()});
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(emu.status, 0) << emu.err;
    std::string hostChanges = flagChanges(readFile(file("host.vcd")));
    EXPECT_NE(hostChanges.find("T1"), std::string::npos) << "the timeout flag was never set: " << hostChanges;
    EXPECT_NE(hostChanges.find("R1"), std::string::npos) << "the receive flag was never set: " << hostChanges;
    EXPECT_EQ(flagChanges(readFile(file("emu.vcd"))), hostChanges);
}

struct RandomCase {
    const char *name;
    const char *faults;
    std::size_t faultyAtLeast;  // passes with a fault
};

void PrintTo(const RandomCase &c, std::ostream *os) { *os << c.faults; }

class RandomEquivalence : public Equivalence, public ::testing::WithParamInterface<RandomCase> {};

// Random faults from the command line: for one seed both runners' devices
// get the same faults, and the reports agree on every pass's fault,
// outcome, value, samples and fault line (times differ as the frame logs'
// do).
TEST_P(RandomEquivalence, SameRandomFaultsAndReport)
{
    std::vector<std::string> args{"--passes", "40", "--faults", GetParam().faults};
    std::vector<std::string> hostArgs = args;
    hostArgs.insert(hostArgs.end(), {"--fast", "--report", file("host.csv").string()});
    Output host = run(BMS_SIM_PATH, hostArgs);
    std::vector<std::string> emuArgs{BMS_TARGET_IMAGE_PATH};
    emuArgs.insert(emuArgs.end(), args.begin(), args.end());
    emuArgs.insert(emuArgs.end(), {"--fast", "--report", file("emu.csv").string()});
    Output emu = run(BMS_EMU_PATH, emuArgs);
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(emu.status, 0) << emu.err;
    EXPECT_EQ(emu.out, host.out);
    auto hostRows = splitLines(readFile(file("host.csv")));
    auto emuRows = splitLines(readFile(file("emu.csv")));
    ASSERT_EQ(hostRows.size(), 41U);
    ASSERT_EQ(emuRows.size(), hostRows.size());
    // Without the times: request_us, limit_us, wait_us.
    auto untimed = [](const std::string &row) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream in(row);
        for (int column = 0; std::getline(in, field, ','); column++) {
            if (column != 1 && column != 4 && column != 5) {
                fields.push_back(field);
            }
        }
        return fields;
    };
    std::size_t faulty = 0;
    for (std::size_t i = 0; i < hostRows.size(); i++) {
        EXPECT_EQ(untimed(emuRows[i]), untimed(hostRows[i])) << "row " << i;
        faulty += i > 0 && hostRows[i].find(",none,") == std::string::npos ? 1 : 0;
    }
    EXPECT_GE(faulty, GetParam().faultyAtLeast);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RandomEquivalence,
    ::testing::Values(RandomCase{"answer", "0.6:11", 11},
                      // Damaged command frames and lost wake pulses among them.
                      RandomCase{"device", "0.6:12:command-corrupt,lost-wake,corrupt,late,noise,no-answer", 11},
                      // Brown-outs among them, then a stuck shutdown ends the answers.
                      RandomCase{"reset", "0.3:18:brown-out,stuck-shutdown,command-corrupt,late,truncate", 9}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace emu_test
