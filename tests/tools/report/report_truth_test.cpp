// SPDX-License-Identifier: Apache-2.0
// What the run report says of a pass, on both runners, where it used to be
// wrong: a late answer of an earlier pass that a later wait takes whole is
// that earlier pass's answer (answer_pass), never the later pass's fresh
// one; and a completion that races the limit is the exit the program took,
// with the frame log's TIMEOUT note, the summary and --strict following it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <sstream>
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

// Seven pack voltages in turn, again and again: an answer taken a pass (or
// a few) late shows a value of another entry than the pass's own.
const char kSevenInTurn[] = R"({"repeat": true, "passes": [
    {"cells": [3.1, 3.1, 3.1, 3.1, 3.1, 3.1, 3.1, 3.1]}, {"cells": [3.2, 3.2, 3.2, 3.2, 3.2, 3.2, 3.2, 3.2]},
    {"cells": [3.3, 3.3, 3.3, 3.3, 3.3, 3.3, 3.3, 3.3]}, {"cells": [3.4, 3.4, 3.4, 3.4, 3.4, 3.4, 3.4, 3.4]},
    {"cells": [3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5]}, {"cells": [3.6, 3.6, 3.6, 3.6, 3.6, 3.6, 3.6, 3.6]},
    {"cells": [3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7, 3.7]}]})";

std::vector<Row> parseCsv(const std::string &text)
{
    std::vector<std::string> names;
    std::size_t malformed = 0;
    std::vector<Row> rows = test_support::reportRows(text, names, malformed);
    EXPECT_EQ(malformed, 0U);
    EXPECT_FALSE(names.empty());
    return rows;
}

// The pack voltage a row's samples c1..c8 give, as the firmware prints it.
std::string packValue(Row &row)
{
    std::array<std::uint16_t, 18> samples{};
    for (std::size_t i = 0; i < 8; i++) {
        samples[i] = static_cast<std::uint16_t>(std::stoul(row["c" + std::to_string(i + 1)]));
    }
    return ref::fixed(static_cast<double>(ref::packVolts(samples)), 6);
}

class Truth : public test_support::ScratchFolderTest, public testing::WithParamInterface<Runner> {
protected:
    Truth() : ScratchFolderTest("bms-report-truth") {}

    bool canRun() const { return !GetParam().takesImage || std::filesystem::exists(BMS_EMU_IMAGE); }

    test_support::RunResult run(std::vector<std::string> args) const
    {
        if (GetParam().takesImage) {
            args.insert(args.begin(), BMS_EMU_IMAGE);
        }
        return runIn(GetParam().path, args);
    }
};

struct LateCase {
    const char *faults;
    int passes;
    std::size_t earlierAtLeast;  // rows that took an earlier pass's whole answer
};

// Every fresh value is the pass's own samples' pack voltage; every whole
// answer taken that is not fresh belongs to an earlier pass, whose samples
// give the value printed.
TEST_P(Truth, AnAnswerTakenLateIsItsOwnPasssAnswer)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    const LateCase cases[] = {{"1:5:late", 3000, 100}, {"0.4:11", 4000, 1}};
    std::string scenario = writeFile("seven.json", kSevenInTurn).string();
    for (const LateCase &c : cases) {
        SCOPED_TRACE(c.faults);
        test_support::RunResult r = run({"--fast", "--passes", std::to_string(c.passes), "--scenario", scenario,
                                         "--faults", c.faults, "--report", file("r.csv").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<Row> rows = parseCsv(test_support::readFile(file("r.csv")));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.passes));
        std::size_t earlier = 0;
        for (Row &row : rows) {
            SCOPED_TRACE("pass " + row["pass"]);
            bool taken = row["outcome"] == "taken";
            EXPECT_EQ(row["fresh"], taken && row["answer_pass"] == row["pass"] ? "1" : "0");
            if (row["fresh"] == "1") {
                EXPECT_EQ(row["value"], packValue(row));
            } else if (taken) {
                std::size_t of = std::stoul(row["answer_pass"]);
                ASSERT_LT(of, std::stoul(row["pass"]));
                EXPECT_EQ(row["value"], packValue(rows[of - 1]));
                EXPECT_NE(row["value"], packValue(row));
                earlier++;
            }
        }
        EXPECT_GE(earlier, c.earlierAtLeast);
    }
}

// Which completion flag rose first in the first wait, from the waveform: the
// first rise after the sampling request (a VCD with the flags by label).
std::string firstFlagToRise(const std::string &vcd, double afterUs)
{
    std::map<std::string, std::string> labelOf;
    std::istringstream in(vcd);
    std::string line;
    double timeUs = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w == "$var") {
            std::string type, width, id, label;
            words >> type >> width >> id >> label;
            labelOf[id] = label;
        } else if (!line.empty() && line[0] == '#') {
            timeUs = std::stod(line.substr(1)) / 10.0;  // 100 ns units
        } else if (line.size() >= 2 && line[0] == '1' && timeUs > afterUs) {
            auto it = labelOf.find(line.substr(1));
            if (it != labelOf.end() && (it->second == "UART_RX_RDY" || it->second == "RTI_TIMEOUT")) {
                return it->second;
            }
        }
    }
    return "";
}

// Answers that race the first limit: the device answers c us after the
// request, for every c around the limit, so that some answer's last byte
// falls within a microsecond of the compare event. Whatever flag rose
// first, the report, the frame log, the summary and --strict say what the
// program did: it printed its own answer (taken, fresh) or the value it
// had (timeout). Among the runs, the emulated board has one where the flag
// that rose first is not the exit taken: the rule the report used to
// follow (the first flag) would have called it wrongly.
TEST_P(Truth, ACompletionRacingTheLimitIsTheExitTheProgramTook)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    bool emulated = GetParam().takesImage;
    std::size_t againstFirstFlag = 0;
    std::size_t taken = 0;
    std::size_t timedOut = 0;
    for (int c = 8340; c <= 8390; c++) {
        SCOPED_TRACE("--conversion-us " + std::to_string(c));
        test_support::RunResult r =
            run({"--fast", "--passes", "2", "--conversion-us", std::to_string(c), "--report", file("r.csv").string(),
                 "--frames", file("r.frames").string(), "--vcd", file("r.vcd").string(), "--summary", "--strict"});
        std::vector<std::string> lines = test_support::splitLines(r.out);
        ASSERT_EQ(lines.size(), 3U);
        std::vector<Row> rows = parseCsv(test_support::readFile(file("r.csv")));
        ASSERT_EQ(rows.size(), 2U);
        bool took = lines[1] == "Pack Voltage= 29.600019";
        ASSERT_TRUE(took || lines[1] == "Pack Voltage= 0.000000") << lines[1];
        (took ? taken : timedOut)++;
        EXPECT_EQ(rows[0]["outcome"], took ? "taken" : "timeout");
        EXPECT_EQ(rows[0]["fresh"], took ? "1" : "0");
        EXPECT_EQ(rows[0]["answer_pass"], took ? "1" : "");
        EXPECT_EQ(rows[1]["outcome"], "taken");
        EXPECT_EQ(rows[1]["fresh"], "1");
        std::string frames = test_support::readFile(file("r.frames"));
        EXPECT_EQ(frames.find("TIMEOUT pass=1 ") != std::string::npos, !took);
        EXPECT_EQ(frames.find("TIMEOUT pass=2 "), std::string::npos);
        std::string program = std::string("bms-") + GetParam().name + ": ";
        EXPECT_NE(r.err.find(program + (took ? "fresh answers 2\n" : "fresh answers 1\n")), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(program + (took ? "timeouts 0\n" : "timeouts 1\n")), std::string::npos) << r.err;
        EXPECT_EQ(r.status, took ? 0 : 1) << r.err;
        std::string first = firstFlagToRise(test_support::readFile(file("r.vcd")), std::stod(rows[0]["request_us"]));
        ASSERT_FALSE(first.empty());
        if ((first == "UART_RX_RDY") != took) {
            againstFirstFlag++;
        }
    }
    // The sweep crosses the limit: answers in time, answers too late.
    EXPECT_GT(taken, 0U);
    EXPECT_GT(timedOut, 0U);
    if (emulated) {
        EXPECT_GT(againstFirstFlag, 0U) << "no answer raced the limit in the sweep";
    }
}

std::string runnerName(const testing::TestParamInfo<Runner> &param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Runners, Truth, testing::ValuesIn(runners()), runnerName);

}  // namespace
