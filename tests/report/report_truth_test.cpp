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

// The device answers 8378 us after the request: on the emulated board the
// last byte and the first limit's compare event come within a few cycles,
// and the image takes the frame (it prints its value). On the virtual
// microcontroller the last byte comes 18 us after the limit: a timeout.
// Report, frame log (also when it is the only record), summary and strict
// exit status say the same.
TEST_P(Truth, ACompletionRacingTheLimitIsTheExitTheProgramTook)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    bool emulated = GetParam().takesImage;
    test_support::RunResult r =
        run({"--fast", "--passes", "3", "--conversion-us", "8378", "--report", file("r.csv").string(), "--frames",
             file("r.frames").string(), "--summary", "--strict"});
    std::vector<std::string> lines = test_support::splitLines(r.out);
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[1], emulated ? "Pack Voltage= 29.600019" : "Pack Voltage= 0.000000");
    std::vector<Row> rows = parseCsv(test_support::readFile(file("r.csv")));
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0]["outcome"], emulated ? "taken" : "timeout");
    EXPECT_EQ(rows[0]["fresh"], emulated ? "1" : "0");
    EXPECT_EQ(rows[0]["answer_pass"], emulated ? "1" : "");
    // Either way the compare event came: the next limit is 20 ms.
    EXPECT_EQ(rows[1]["limit_us"], "20000.000");
    for (Row &row : std::vector<Row>(rows.begin() + 1, rows.end())) {
        EXPECT_EQ(row["outcome"], "taken");
        EXPECT_EQ(row["fresh"], "1");
    }
    test_support::RunResult logOnly =
        run({"--fast", "--passes", "3", "--conversion-us", "8378", "--frames", file("only.frames").string()});
    ASSERT_EQ(logOnly.status, 0);
    for (const char *log : {"r.frames", "only.frames"}) {
        SCOPED_TRACE(log);
        std::string text = test_support::readFile(file(log));
        EXPECT_EQ(text.find("TIMEOUT pass=1 ") != std::string::npos, !emulated);
        EXPECT_EQ(text.find("TIMEOUT pass=2 "), std::string::npos);
    }
    std::string program = std::string("bms-") + GetParam().name + ": ";
    EXPECT_NE(r.err.find(program + (emulated ? "fresh answers 3\n" : "fresh answers 2\n")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(program + (emulated ? "timeouts 0\n" : "timeouts 1\n")), std::string::npos) << r.err;
    EXPECT_EQ(r.status, emulated ? 0 : 1) << r.err;
    EXPECT_EQ(r.err.find("strict:") != std::string::npos, !emulated) << r.err;
}

std::string runnerName(const testing::TestParamInfo<Runner> &param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Runners, Truth, testing::ValuesIn(runners()), runnerName);

}  // namespace
