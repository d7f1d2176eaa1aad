// SPDX-License-Identifier: Apache-2.0
// A pack of cells behind the device, on both runners, from the outside
// (standard output and the run report): the cells' samples against the
// equivalent circuit's closed forms, the states of charge against coulomb
// counting, the current against its trace, the seeded noise, and the
// example scenarios' outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runners.h"
#include "test_reference.h"
#include "test_support/files.h"
#include "test_support/report_rows.h"
#include "test_support/scratch_folder.h"

namespace {

using options_test::Runner;
using options_test::runners;
using Row = test_support::ReportRow;

constexpr double kVoltsPerCount = 0.000076295;

// The device's thresholds as the firmware sets them, in counts.
constexpr long kOverVoltage = 0xD70A;
constexpr long kUnderVoltage = 0x8CCD;

// The open-circuit voltage table's points around mid charge and at the
// top, for the closed forms below (linear between the points).
double ocvNearHalf(double z)
{
    EXPECT_GE(z, 0.45);
    EXPECT_LE(z, 0.55);
    return z <= 0.5 ? 3.68 + (z - 0.45) * (3.70 - 3.68) / 0.05 : 3.70 + (z - 0.5) * (3.73 - 3.70) / 0.05;
}

double number(const Row &row, const std::string &column)
{
    const std::string &text = row.at(column);
    EXPECT_FALSE(text.empty()) << column;
    return std::strtod(text.c_str(), nullptr);
}

long count(const Row &row, int cell) { return std::lround(number(row, "c" + std::to_string(cell))); }

struct Outcome {
    test_support::RunResult result;
    std::vector<std::string> values;  // the printed pack voltages
    std::vector<Row> rows;
    std::vector<std::string> names;  // the report's columns
    std::string report;
};

// Runs in a scratch folder, with a report.
class PackRuns : public test_support::ScratchFolderTest {
protected:
    PackRuns() : ScratchFolderTest("bms-pack") {}

    Outcome runOn(const Runner &runner, std::vector<std::string> args, const std::string &report = "run.csv") const
    {
        if (runner.takesImage) {
            EXPECT_TRUE(std::filesystem::exists(BMS_EMU_IMAGE))
                << "no image at " << BMS_EMU_IMAGE << " (cmake --preset target && cmake --build --preset target)";
            args.insert(args.begin(), BMS_EMU_IMAGE);
        }
        args.insert(args.end(), {"--fast", "--report", file(report).string()});
        Outcome r;
        r.result = runIn(runner.path, args);
        for (const std::string &line : test_support::splitLines(r.result.out)) {
            if (line.rfind("Pack Voltage= ", 0) == 0) {
                r.values.push_back(line.substr(14));
            }
        }
        r.report = test_support::readFile(file(report));
        std::size_t malformed = 0;
        r.rows = test_support::reportRows(r.report, r.names, malformed);
        EXPECT_EQ(malformed, 0U);
        return r;
    }
};

// On each runner.
class Pack : public PackRuns, public testing::WithParamInterface<Runner> {
protected:
    Outcome run(std::vector<std::string> args) const { return runOn(GetParam(), std::move(args)); }

    Outcome runScenario(const std::string &json, int passes) const
    {
        return run({"--passes", std::to_string(passes), "--scenario", writeFile("pack.json", json).string()});
    }
};

// The pack's columns follow every other one: the current, then a state of
// charge per cell of the pack.
TEST_P(Pack, TheReportGainsThePackColumnsAfterTheOthers)
{
    Outcome r = runScenario(R"({"pack": {"cells": 3, "current": {"constant": 1.5}}})", 2);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_GE(r.names.size(), 5U);
    std::vector<std::string> last(r.names.end() - 5, r.names.end());
    EXPECT_EQ(last, (std::vector<std::string>{"fault_line", "pack_a", "soc1", "soc2", "soc3"}));
    ASSERT_EQ(r.rows.size(), 2U);
    EXPECT_EQ(r.rows[0]["pack_a"], "1.500000");
    EXPECT_EQ(r.rows[0]["soc1"], "0.500000");
    // Three cells measured, the other five of the firmware's eight 0.
    EXPECT_NE(r.rows[0]["c3"], "0");
    EXPECT_EQ(r.rows[0]["c4"], "0");
}

// A step of the current drops every cell by I R0 at once; then the pair
// charges with its time constant R1 C1 and the charge flows out, each
// sample within a count of the closed form. The conversion of pass n is at
// n - 1 seconds of the pack's clock.
TEST_P(Pack, AStepDropsByIR0ThenRelaxesWithR1C1)
{
    constexpr double kAmps = 5.0, kR0 = 0.05, kR1 = 0.02, kTau = 20.0, kAh = 2.0, kStep = 10.0;
    Outcome r = runScenario(R"({"pack": {"cells": 8,
        "cell": {"capacity_ah": 2, "r0_ohm": 0.05, "r1_ohm": 0.02, "tau_s": 20, "soc": 0.5},
        "current": {"steps": [[10, 5]]}, "noise": {"cells": 0}}})",
                            70);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_EQ(r.rows.size(), 70U);
    for (std::size_t i = 0; i < r.rows.size(); i++) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        double t = static_cast<double>(i);
        double volts = 3.7;  // at rest before the step
        if (t >= kStep) {
            double s = t - kStep;
            double z = 0.5 - kAmps * s / (3600 * kAh);
            double v1 = kAmps * kR1 * (1 - std::exp(-s / kTau));
            volts = ocvNearHalf(z) - kAmps * kR0 - v1;
        }
        for (int cell = 1; cell <= 8; cell++) {
            EXPECT_LE(std::labs(count(r.rows[i], cell) - ref::countForVolts(volts)), 1) << "cell " << cell;
        }
    }
    // The drop at the step itself: I R0 = 0.25 V, within a count.
    long drop = count(r.rows[9], 1) - count(r.rows[10], 1);
    EXPECT_LE(std::labs(drop - std::lround(kAmps * kR0 / kVoltsPerCount)), 1) << drop;
}

// After a constant current each cell's state of charge is coulomb counting
// with its own capacity: z0 - I t / (3600 Q).
TEST_P(Pack, StateOfChargeIsCoulombCounting)
{
    Outcome r = runScenario(R"({"pack": {"cells": 8, "cell": {"capacity_ah": 3, "soc": 0.9},
        "overrides": [{"cell": 2, "capacity_ah": 1.5}, {"cell": 5, "capacity_ah": 4.5, "soc": 0.7}],
        "current": {"constant": 2}}})",
                            300);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_EQ(r.rows.size(), 300U);
    const std::array<double, 8> capacity = {3, 1.5, 3, 3, 4.5, 3, 3, 3};
    const std::array<double, 8> start = {0.9, 0.9, 0.9, 0.9, 0.7, 0.9, 0.9, 0.9};
    for (std::size_t i = 0; i < r.rows.size(); i += 37) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        EXPECT_EQ(r.rows[i]["pack_a"], "2.000000");
        for (std::size_t k = 0; k < 8; k++) {
            double expected = start[k] - 2.0 * static_cast<double>(i) / (3600 * capacity[k]);
            EXPECT_NEAR(number(r.rows[i], "soc" + std::to_string(k + 1)), expected, 5.1e-7) << "cell " << k + 1;
        }
    }
}

// A current trace read from the CSV file beside the scenario: the current
// at each conversion is the trace's, linear between its rows.
TEST_P(Pack, TheDriveCycleFollowsItsTrace)
{
    std::vector<std::pair<double, double>> trace;
    std::ifstream csv(BMS_EXAMPLES_DIR "/drive-cycle.csv");
    std::string line;
    ASSERT_TRUE(std::getline(csv, line));
    EXPECT_EQ(line, "time_s,current_a");
    while (std::getline(csv, line)) {
        auto comma = line.find(',');
        trace.emplace_back(std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1)));
    }
    ASSERT_GE(trace.size(), 10U);
    auto currentAt = [&trace](double t) {
        auto after = std::upper_bound(trace.begin(), trace.end(), t,
                                      [](double x, const std::pair<double, double> &p) { return x < p.first; });
        if (after == trace.begin()) {
            return trace.front().second;
        }
        if (after == trace.end()) {
            return trace.back().second;
        }
        auto before = after - 1;
        return before->second + (after->second - before->second) * (t - before->first) / (after->first - before->first);
    };
    Outcome r = run({"--passes", "620", "--scenario", BMS_EXAMPLES_DIR "/drive-cycle.json"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_EQ(r.rows.size(), 620U);
    double highest = 0, lowest = 0;
    for (std::size_t i = 0; i < r.rows.size(); i++) {
        double amps = number(r.rows[i], "pack_a");
        EXPECT_NEAR(amps, currentAt(static_cast<double>(i)), 5.1e-7) << "pass " << i + 1;
        highest = std::max(highest, amps);
        lowest = std::min(lowest, amps);
    }
    // Pull-aways and braking both came by.
    EXPECT_GT(highest, 50);
    EXPECT_LT(lowest, -20);
}

// About 1C from full to empty: the printed pack voltage falls along the
// curve by well over 4 V, and a cell under the under-voltage threshold
// puts the device in fault before the run ends; the line stays up.
TEST_P(Pack, TheDischargeExample)
{
    Outcome r = run({"--passes", "3700", "--scenario", BMS_EXAMPLES_DIR "/discharge.json"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_EQ(r.values.size(), 3700U);
    ASSERT_EQ(r.rows.size(), 3700U);
    double first = std::stod(r.values.front());
    double last = std::stod(r.values.back());
    EXPECT_GT(first - last, 4.0) << first << " to " << last;
    // Along the curve: every 100 passes lower than 100 passes before.
    for (std::size_t i = 100; i < r.values.size(); i += 100) {
        EXPECT_LT(std::stod(r.values[i]), std::stod(r.values[i - 100])) << "pass " << i + 1;
    }
    auto rise = std::find_if(r.rows.begin(), r.rows.end(), [](Row &row) { return row["fault_line"] == "1"; });
    ASSERT_NE(rise, r.rows.end()) << "the fault line never rose";
    auto at = static_cast<std::size_t>(rise - r.rows.begin());
    EXPECT_GT(at, 3000U);
    for (std::size_t i = 0; i < r.rows.size(); i++) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        long lowestCell = 65535;
        for (int cell = 1; cell <= 8; cell++) {
            lowestCell = std::min(lowestCell, count(r.rows[i], cell));
        }
        EXPECT_EQ(r.rows[i]["fault_line"], i < at ? "0" : "1");
        // Until the rise every cell was at or above the threshold; the
        // conversion of the pass it rose in found one below (the fault
        // output follows a conversion before its answer is sent).
        if (i < at) {
            EXPECT_GE(lowestCell, kUnderVoltage);
        } else if (i == at) {
            EXPECT_LT(lowestCell, kUnderVoltage);
        }
    }
}

// A charge in which cell 4, of smaller capacity, reaches the over-voltage
// threshold first: the fault line rises while the other cells are below
// 4.2 V.
TEST_P(Pack, TheWeakCellExample)
{
    Outcome r = run({"--passes", "600", "--scenario", BMS_EXAMPLES_DIR "/weak-cell.json"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_EQ(r.rows.size(), 600U);
    auto rise = std::find_if(r.rows.begin(), r.rows.end(), [](Row &row) { return row["fault_line"] == "1"; });
    ASSERT_NE(rise, r.rows.end()) << "the fault line never rose";
    auto at = static_cast<std::size_t>(rise - r.rows.begin());
    ASSERT_GE(at, 1U);
    // The conversion that put the device in fault, in the pass the line
    // rose in: cell 4 above, the others below 4.2 V.
    Row &flagged = *rise;
    EXPECT_GT(count(flagged, 4), kOverVoltage);
    for (int cell : {1, 2, 3, 5, 6, 7, 8}) {
        EXPECT_LT(count(flagged, cell), kOverVoltage) << "cell " << cell;
        EXPECT_LT(number(flagged, "v" + std::to_string(cell)), 4.2) << "cell " << cell;
        EXPECT_LT(number(flagged, "soc" + std::to_string(cell)), number(flagged, "soc4"));
    }
    for (std::size_t i = 0; i < at; i++) {
        EXPECT_LE(count(r.rows[i], 4), kOverVoltage) << "pass " << i + 1;
    }
}

// Seeded noise of a few counts: a run with noise differs from the same run
// without by at most the amplitude on every sample, and by something on
// many.
TEST_P(Pack, NoiseStaysWithinItsAmplitude)
{
    const std::string pack = R"({"pack": {"cells": 8, "current": {"constant": 1}, "others": [100, 200],
        "noise": {"seed": 9, "cells": NOISE, "others": NOISE}}})";
    auto with = [&pack](const char *amplitude) {
        std::string text = pack;
        for (std::size_t at; (at = text.find("NOISE")) != std::string::npos;) {
            text.replace(at, 5, amplitude);
        }
        return text;
    };
    Outcome quiet = runScenario(with("0"), 40);
    Outcome noisy = runScenario(with("3"), 40);
    ASSERT_EQ(quiet.result.status, 0) << quiet.result.err;
    ASSERT_EQ(noisy.result.status, 0) << noisy.result.err;
    ASSERT_EQ(quiet.rows.size(), 40U);
    ASSERT_EQ(noisy.rows.size(), 40U);
    std::size_t moved = 0;
    for (std::size_t i = 0; i < 40; i++) {
        for (int c = 1; c <= 10; c++) {
            long d = count(noisy.rows[i], c) - count(quiet.rows[i], c);
            EXPECT_LE(std::labs(d), 3) << "pass " << i + 1 << " c" << c;
            moved += d != 0 ? 1 : 0;
        }
        EXPECT_EQ(quiet.rows[i]["c9"], "100");
        EXPECT_EQ(quiet.rows[i]["c10"], "200");
    }
    EXPECT_GT(moved, 200U);
}

// The current file is an input like the scenario: no output may go over
// it, whatever the name it is reached by.
TEST_P(Pack, NoOutputGoesOverTheCurrentFile)
{
    writeFile("trace.csv", "time_s,current_a\n0,1\n");
    std::filesystem::path scenario = writeFile("pack.json", R"({"pack": {"current": {"file": "trace.csv"}}})");
    for (const char *option : {"--report", "--frames", "--vcd"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> args{
            "--fast", "--passes", "1", "--scenario", scenario.string(), option, (dir / "." / "trace.csv").string()};
        if (GetParam().takesImage) {
            args.insert(args.begin(), BMS_EMU_IMAGE);
        }
        test_support::RunResult r = runIn(GetParam().path, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(std::string(option) + ": '"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("is the scenario's current file, an input"), std::string::npos) << r.err;
        EXPECT_EQ(test_support::splitLines(r.err).size(), 1U) << r.err;
        EXPECT_EQ(test_support::readFile(file("trace.csv")), "time_s,current_a\n0,1\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Runners, Pack, testing::ValuesIn(runners()),
                         [](const testing::TestParamInfo<Runner> &p) { return std::string(p.param.name); });

// Both runners on the examples: byte-identical standard output, and
// reports that differ only in the instants of the passes (which the two
// boards' code times move), so the same seed gives the same noise.
class PackOnBothRunners : public PackRuns {};

TEST_F(PackOnBothRunners, TheExamplesAreTheSameOnBoth)
{
    if (runners().size() < 2) {
        GTEST_SKIP() << "no emulated board in this build";
    }
    struct Example {
        const char *file;
        const char *passes;
    };
    for (Example e :
         {Example{"discharge.json", "3700"}, Example{"weak-cell.json", "600"}, Example{"drive-cycle.json", "620"}}) {
        SCOPED_TRACE(e.file);
        std::vector<std::string> args{"--passes", e.passes, "--scenario", std::string(BMS_EXAMPLES_DIR "/") + e.file};
        Outcome host = runOn(runners()[0], args, "host.csv");
        Outcome emu = runOn(runners()[1], args, "emu.csv");
        ASSERT_EQ(host.result.status, 0) << host.result.err;
        ASSERT_EQ(emu.result.status, 0) << emu.result.err;
        EXPECT_EQ(host.result.out, emu.result.out);
        ASSERT_EQ(host.rows.size(), emu.rows.size());
        ASSERT_EQ(host.names, emu.names);
        for (std::size_t i = 0; i < host.rows.size(); i++) {
            for (const std::string &name : host.names) {
                if (name != "request_us" && name != "wait_us") {
                    ASSERT_EQ(host.rows[i][name], emu.rows[i][name]) << "pass " << i + 1 << " " << name;
                }
            }
        }
    }
    // Another seed, other samples: the noise is the seed's.
    std::string text = test_support::readFile(BMS_EXAMPLES_DIR "/discharge.json");
    auto at = text.find("\"seed\": 1,");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 10, "\"seed\": 2,");
    std::vector<std::string> args{"--passes", "50", "--scenario", writeFile("seed2.json", text).string()};
    Outcome one = runOn(runners()[0], {"--passes", "50", "--scenario", BMS_EXAMPLES_DIR "/discharge.json"}, "one.csv");
    Outcome two = runOn(runners()[0], args, "two.csv");
    Outcome twoEmu = runOn(runners()[1], args, "two-emu.csv");
    EXPECT_NE(one.result.out, two.result.out);
    EXPECT_EQ(two.result.out, twoEmu.result.out);
}

}  // namespace
