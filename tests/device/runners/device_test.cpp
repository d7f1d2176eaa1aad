// SPDX-License-Identifier: Apache-2.0
// The device as the firmware configures it and as faults reach it, on both
// runners, from the outside (standard output, report, frame log,
// waveform): the fault line on the shipped configuration and its rule,
// each fault that reaches the device with its effect on this firmware, the
// device-reset example, and a variant of the firmware whose configuration
// the device answers in another frame than the firmware awaits.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "runners.h"
#include "test_reference.h"
#include "test_support/files.h"
#include "test_support/frame_log_lines.h"
#include "test_support/report_rows.h"
#include "test_support/scratch_folder.h"

namespace {

using options_test::Runner;
using options_test::runners;
using Row = test_support::ReportRow;
using test_support::LogLine;

// The pack voltage of eight cells, as the firmware prints it.
std::string packOf(const std::array<double, 8> &cells)
{
    std::array<std::uint16_t, 18> samples{};
    for (std::size_t i = 0; i < cells.size(); i++) {
        samples[i] = ref::countForVolts(cells[i]);
    }
    return ref::fixed(static_cast<double>(ref::packVolts(samples)), 6);
}

const std::string kGood = packOf({3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7});
const std::string kZero = "0.000000";

std::string cellsJson(const std::array<double, 8> &cells)
{
    std::ostringstream out;
    out << "\"cells\": [";
    for (std::size_t i = 0; i < cells.size(); i++) {
        out << (i ? ", " : "") << cells[i];
    }
    return out.str() + "]";
}

// What a run left: its printed values, report rows, frame log and the
// waveform's changes of the fault line.
struct Records {
    test_support::RunResult result;
    std::vector<std::string> values;
    std::vector<Row> rows;
    std::vector<LogLine> log;
    std::vector<char> faultChanges;  // '0' or '1', in order

    std::vector<LogLine> lines(const std::string &kind) const
    {
        std::vector<LogLine> out;
        for (const LogLine &l : log) {
            if (l.kind == kind) {
                out.push_back(l);
            }
        }
        return out;
    }
    // The time of pass n's PASS note, in ns (0: none).
    std::uint64_t passNote(int n) const
    {
        for (const LogLine &l : lines("PASS")) {
            if (l.rest == std::to_string(n)) {
                return l.ns;
            }
        }
        return 0;
    }
};

// The changes of the waveform's fault line after its initial value.
std::vector<char> faultChanges(const std::string &vcd)
{
    std::vector<char> out;
    std::string id;
    bool initial = false;
    for (const std::string &line : test_support::splitLines(vcd)) {
        std::istringstream in(line);
        std::string word, type, size, var, name;
        in >> word;
        if (word == "$var") {
            in >> type >> size >> var >> name;
            id = name == "fault" ? var : id;
        } else if (word == "$dumpvars" || word == "$end") {
            initial = word == "$dumpvars";
        } else if (!initial && !id.empty() && line.size() == 1 + id.size() && (line[0] == '0' || line[0] == '1') &&
                   line.substr(1) == id) {
            out.push_back(line[0]);
        }
    }
    return out;
}

class Device : public test_support::ScratchFolderTest, public testing::WithParamInterface<Runner> {
protected:
    Device() : ScratchFolderTest("bms-device") {}

    // The runner's program and image; the variant's for ten channels.
    Records runRecorded(std::vector<std::string> args, bool tenChannels = false) const
    {
        std::string program = GetParam().path;
        if (GetParam().takesImage) {
            std::string image = tenChannels ? BMS_EMU_TEN_CHANNELS_IMAGE : BMS_EMU_IMAGE;
            EXPECT_TRUE(std::filesystem::exists(image))
                << "no image at " << image << " (cmake --preset target && cmake --build --preset target)";
            args.insert(args.begin(), image);
        } else if (tenChannels) {
            program = BMS_SIM_TEN_CHANNELS_PATH;
        }
        for (const char *a : {"--fast", "--frames", "", "--vcd", "", "--report", ""}) {
            args.emplace_back(a);
        }
        args[args.size() - 5] = file("run.frames").string();
        args[args.size() - 3] = file("run.vcd").string();
        args[args.size() - 1] = file("run.csv").string();
        Records r;
        r.result = runIn(program, args);
        for (const std::string &line : test_support::splitLines(r.result.out)) {
            if (line.rfind("Pack Voltage= ", 0) == 0) {
                r.values.push_back(line.substr(14));
            }
        }
        std::vector<std::string> names;
        std::size_t malformed = 0;
        r.rows = test_support::reportRows(test_support::readFile(file("run.csv")), names, malformed);
        EXPECT_EQ(malformed, 0U);
        EXPECT_EQ(names.empty() ? "" : names.back(), "fault_line");
        r.log = test_support::parseFrameLog(test_support::readFile(file("run.frames")));
        r.faultChanges = faultChanges(test_support::readFile(file("run.vcd")));
        return r;
    }
    Records runScenario(const std::string &json, int passes, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args{"--passes", std::to_string(passes), "--scenario",
                                      writeFile("s.json", json).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runRecorded(args);
    }
};

struct CellsCase {
    const char *name;
    const char *cells;
    bool fault;
};

// On the shipped configuration a cell at 4.3 V or at 2.5 V raises the
// fault line as the first conversion ends (the conversion delay after the
// request), although the firmware drives pin 1 low; eight cells of 3.7 V
// leave it low. The waveform and the report show the same.
TEST_P(Device, TheShippedThresholdsRaiseTheFaultLine)
{
    const CellsCase cases[] = {
        {"eight cells of 3.7 V", "3.7,3.7,3.7,3.7,3.7,3.7,3.7,3.7", false},
        {"a cell at 4.3 V", "3.7,3.7,3.7,4.3,3.7,3.7,3.7,3.7", true},
        {"a cell at 2.5 V", "3.7,2.5,3.7,3.7,3.7,3.7,3.7,3.7", true},
        // The configuration watches eight cells: a ninth is not watched.
        {"a ninth cell at 4.5 V", "3.7,3.7,3.7,3.7,3.7,3.7,3.7,3.7,4.5", false},
    };
    for (const CellsCase &c : cases) {
        SCOPED_TRACE(c.name);
        Records r = runRecorded({"--passes", "3", "--cells", c.cells});
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        ASSERT_EQ(r.rows.size(), 3U);
        for (Row &row : r.rows) {
            EXPECT_EQ(row["fresh"], "1");
            EXPECT_EQ(row["fault_line"], c.fault ? "1" : "0");
        }
        auto edges = r.lines("FAULTLINE");
        ASSERT_EQ(edges.size(), c.fault ? 1U : 0U);
        EXPECT_EQ(r.faultChanges, c.fault ? std::vector<char>{'1'} : std::vector<char>{});
        if (c.fault) {
            EXPECT_EQ(edges[0].rest, "1");
            EXPECT_EQ(edges[0].ns, r.passNote(1) + 1'000'000);
        }
    }
}

// The fault follows the condition at each conversion: up as one in fault
// ends, down as the next one within the thresholds ends.
TEST_P(Device, TheFaultLineFollowsEachConversion)
{
    const std::string high = cellsJson({3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 4.3});
    const std::string low = cellsJson({3.7, 2.5, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7});
    const std::string good = cellsJson({3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7});
    Records r =
        runScenario("{\"passes\": [{" + high + "}, {" + good + "}, {" + low + "}, {" + low + "}, {" + good + "}]}", 5);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    std::vector<std::string> line;
    for (Row &row : r.rows) {
        line.push_back(row["fault_line"]);
    }
    EXPECT_EQ(line, (std::vector<std::string>{"1", "0", "1", "1", "0"}));
    auto edges = r.lines("FAULTLINE");
    ASSERT_EQ(edges.size(), 4U);
    const int pass[] = {1, 2, 3, 5};
    for (std::size_t i = 0; i < edges.size(); i++) {
        EXPECT_EQ(edges[i].rest, i % 2 == 0 ? "1" : "0");
        EXPECT_EQ(edges[i].ns, r.passNote(pass[i]) + 1'000'000) << "edge " << i;
    }
    EXPECT_EQ(r.faultChanges, (std::vector<char>{'1', '0', '1', '0'}));
}

// One pass as the report gives it: fault, outcome, whether the device took
// the pass's request, whether its answer carried samples, and the fault
// line; "-" for an empty field.
std::string passOf(Row &row)
{
    auto shown = [](const std::string &s) { return s.empty() ? std::string("-") : s; };
    return shown(row["fault"]) + " " + row["outcome"] + " " + (row["request_us"].empty() ? "-" : "request") + " " +
           (row["c1"].empty() ? "-" : "samples") + " " + row["fault_line"];
}

struct FaultCase {
    const char *name;
    std::string passes;  // the scenario's list of passes
    std::vector<std::string> rows;
    std::vector<std::string> values;
};

// Each fault that reaches the device, and what it does to this firmware,
// which configures the device once and never reads it back.
TEST_P(Device, FaultsThatReachTheDevice)
{
    const std::string high = cellsJson({3.7, 3.7, 3.7, 4.3, 3.7, 3.7, 3.7, 3.7});
    const std::string highValue = packOf({3.7, 3.7, 3.7, 4.3, 3.7, 3.7, 3.7, 3.7});
    const std::string fresh = "none taken request samples 0";
    const std::string dead = "none timeout request - 0";
    const FaultCase cases[] = {
        // The channel select keeps its reset value, which selects nothing:
        // no answer ever.
        {"row 19 damaged",
         R"([{"fault": "command-corrupt", "row": 19, "position": 4, "mask": 1}])",
         {"command-corrupt timeout request - 0", dead, dead},
         {kZero, kZero, kZero}},
        // The cell count keeps its reset value: no cell is watched.
        {"row 18 damaged",
         "[{" + high + R"(, "fault": "command-corrupt", "row": 18, "position": 3, "mask": 8}])",
         {"command-corrupt taken request samples 0", fresh},
         {highValue, highValue}},
        // The over-voltage threshold keeps its reset value, 0: every
        // conversion is in fault.
        {"row 20 damaged",
         R"([{"fault": "command-corrupt", "row": 20, "position": 5, "mask": 128}])",
         {"command-corrupt taken request samples 1", "none taken request samples 1"},
         {kGood, kGood}},
        // The under-voltage threshold stays 0: a cell at 2.5 V is not under.
        {"row 21 damaged",
         "[{" + cellsJson({3.7, 2.5, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7}) +
             R"(, "fault": "command-corrupt", "row": 21, "position": 3, "mask": 1}])",
         {"command-corrupt taken request samples 0", fresh},
         {packOf({3.7, 2.5, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7}), packOf({3.7, 2.5, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7})}},
        // The shutdown lost: the configuration's wake pulse finds the
        // device awake, and the rest of the configuration is taken as ever.
        {"row 1 damaged",
         R"([{"fault": "command-corrupt", "row": 1, "position": 3, "mask": 1}])",
         {"command-corrupt taken request samples 0", fresh},
         {kGood, kGood}},
        // The pass's sampling request (its second frame) dropped: that pass
        // times out and repeats the last value.
        {"a sampling request damaged",
         R"([{}, {"fault": "command-corrupt", "frame": 2, "position": 2, "mask": 1}, {}])",
         {fresh, "command-corrupt timeout - - 0", fresh},
         {kGood, kGood, kGood}},
        // The write of register 20 before it is lost to no effect.
        {"the pass's first frame damaged",
         R"([{}, {"fault": "command-corrupt", "frame": 1, "position": 3, "mask": 255}, {}])",
         {fresh, "command-corrupt taken request samples 0", fresh},
         {kGood, kGood, kGood}},
        // From the reset on, the device's registers are at their reset
        // values: it takes the requests (woken by each pass's pulse) and
        // answers nothing.
        {"a brown-out",
         R"([{}, {}, {"fault": "brown-out"}, {}])",
         {fresh, fresh, "brown-out timeout request - 0", dead, dead},
         {kGood, kGood, kGood, kGood, kGood}},
        {"a brown-out with the fault line up",
         "[{" + high + R"(}, {"fault": "brown-out"}, {}])",
         {"none taken request samples 1", "brown-out timeout request - 0", dead},
         {highValue, highValue, highValue}},
        // The wake after the configuration's shutdown lost: the device
        // sleeps through the configuration, and the pass's own pulse wakes
        // it unconfigured.
        {"the configuration's wake lost",
         R"([{"fault": "lost-wake", "wake": 1}])",
         {"lost-wake timeout request - 0", dead, dead},
         {kZero, kZero, kZero}},
        // An awake device needs no wake pulse.
        {"a wake lost while awake",
         R"([{}, {"fault": "lost-wake"}, {}])",
         {fresh, "lost-wake taken request samples 0", fresh},
         {kGood, kGood, kGood}},
        // After a brown-out the next pulse is the one that wakes: lost, the
        // device sleeps through that pass too.
        {"a brown-out, then its wake lost",
         R"([{}, {"fault": "brown-out"}, {"fault": "lost-wake"}, {}])",
         {fresh, "brown-out timeout request - 0", "lost-wake timeout - - 0", dead},
         {kGood, kGood, kGood, kGood}},
        // Asleep for good: no request is taken any more.
        {"a stuck shutdown",
         R"([{}, {"fault": "stuck-shutdown"}, {}, {}])",
         {fresh, "stuck-shutdown timeout request - 0", "- timeout - - 0", "- timeout - - 0"},
         {kGood, kGood, kGood, kGood}},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int passes = static_cast<int>(c.rows.size());
        Records r = runScenario(R"({"passes": )" + c.passes + "}", passes);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.values, c.values);
        std::vector<std::string> got;
        for (Row &row : r.rows) {
            got.push_back(passOf(row));
        }
        EXPECT_EQ(got, c.rows);
        // Its note in the frame log, on a line of its own.
        bool noted = false;
        for (const LogLine &l : r.lines("FAULT")) {
            noted = noted || l.rest.find("command-corrupt") != std::string::npos ||
                    l.rest.find("brown-out") != std::string::npos || l.rest.find("lost-wake") != std::string::npos ||
                    l.rest.find("stuck-shutdown") != std::string::npos;
        }
        EXPECT_TRUE(noted);
    }
}

// The example: three good passes, then a brown-out. The firmware configured
// the device once: from the reset on no answer comes, every wait times
// out and the last value is printed again, although the cells change.
TEST_P(Device, TheDeviceResetExample)
{
    Records r = runRecorded({"--passes", "7", "--scenario", BMS_EXAMPLES_DIR "/device-reset.json", "--summary"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const std::string last = packOf({3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7});
    EXPECT_EQ(r.values, (std::vector<std::string>{packOf({3.6, 3.6, 3.6, 3.6, 3.6, 3.6, 3.6, 3.6}),
                                                  packOf({3.65, 3.65, 3.65, 3.65, 3.65, 3.65, 3.65, 3.65}), last, last,
                                                  last, last, last}));
    ASSERT_EQ(r.rows.size(), 7U);
    for (std::size_t i = 0; i < r.rows.size(); i++) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        Row &row = r.rows[i];
        EXPECT_EQ(row["fresh"], i < 3 ? "1" : "0");
        EXPECT_EQ(row["outcome"], i < 3 ? "taken" : "timeout");
        EXPECT_EQ(row["fault"], i == 3 ? "brown-out" : "none");
        EXPECT_EQ(row["c1"].empty(), i >= 3);
        EXPECT_FALSE(row["request_us"].empty());
    }
    const std::string prog = GetParam().takesImage ? "bms-emu: " : "bms-sim: ";
    for (const char *line : {"fresh answers 3", "timeouts 4", "repeated values 4"}) {
        EXPECT_NE(r.result.err.find(prog + line + "\n"), std::string::npos) << line << " in\n" << r.result.err;
    }
}

// A firmware that selects ten channels and four cells and sets an
// over-voltage threshold of one count: the device answers ten samples, a
// 23-byte frame, which the firmware's wait for 39 bytes never takes; and it
// flags the cells, all above one count.
TEST_P(Device, TheTenChannelVariantGetsNoFreshAnswer)
{
    Records r = runRecorded({"--passes", "3", "--cells", "3.7,3.7,3.7,4.5,3.7,3.7,3.7,3.7", "--summary"}, true);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.values, (std::vector<std::string>{kZero, kZero, kZero}));
    const std::string prog = GetParam().takesImage ? "bms-emu: " : "bms-sim: ";
    EXPECT_NE(r.result.err.find(prog + "fresh answers 0\n"), std::string::npos) << r.result.err;
    auto answers = r.lines("RX");
    ASSERT_EQ(answers.size(), 3U);
    for (const LogLine &l : answers) {
        std::istringstream in(l.rest);
        std::vector<std::string> bytes;
        for (std::string b; in >> b;) {
            bytes.push_back(b);
        }
        EXPECT_EQ(bytes.size(), 23U) << l.rest;
        EXPECT_EQ(bytes.at(0), "13");  // 2 x 10 - 1
    }
    auto edges = r.lines("FAULTLINE");
    ASSERT_EQ(edges.size(), 1U);
    EXPECT_EQ(edges[0].rest, "1");
    for (Row &row : r.rows) {
        EXPECT_EQ(row["outcome"], "timeout");
        EXPECT_EQ(row["fault_line"], "1");
        // Ten samples, the inputs 1-10 (0 here): the report's c11 on is empty.
        EXPECT_EQ(row["c10"], "0");
        EXPECT_EQ(row["c11"], "");
    }
}

INSTANTIATE_TEST_SUITE_P(Runners, Device, testing::ValuesIn(runners()),
                         [](const testing::TestParamInfo<Runner> &p) { return std::string(p.param.name); });

}  // namespace
