// SPDX-License-Identifier: Apache-2.0
// --edges FILE: every edge of a pin of port A as a CSV row "time_us,pin,level"
// under its header, the wake and fault lines by name and the others by
// number, times in microseconds with three decimals; on both runners the
// wake and fault lines' edges are the frame log's WAKE and FAULTLINE
// lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/standard_board.h"
#include "runners.h"
#include "test_support/files.h"
#include "test_support/frame_log_lines.h"
#include "test_support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using options_test::Runner;
using options_test::runners;
using sim::Nanos;

class EdgeLog : public test_support::ScratchFolderTest {
protected:
    EdgeLog() : ScratchFolderTest("bms-edges") {}

    // A board with the edge log on path, its console in a file of its own.
    std::unique_ptr<runner::StandardBoard> board(const std::string &path)
    {
        runner::RunOptions options;
        options.fast = true;
        options.recorders = {{"edges", path}};
        console_.reset(std::tmpfile());
        return std::make_unique<runner::StandardBoard>(options, console_.get());
    }

    struct Closer {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> console_;
};

TEST_F(EdgeLog, EveryEdgeIsARowWithItsPinNamedOrNumbered)
{
    const std::string path = file("edges.csv").string();
    auto b = board(path);
    sim::GpioPortModel &port = b->portA();
    auto at = [&b](Nanos t) { b->scheduler().runUntil(t); };
    port.setDir(0xF5);  // pin 1 (fault) and 3 inputs, the others outputs
    at(Nanos{1500});
    port.setOut(0x01);  // wake up
    at(Nanos{2'000'250});
    port.setOut(0x05);  // pin 2 up
    at(Nanos{2'000'251});
    port.driveExternal(sim::kFaultPin, true, true);
    at(Nanos{1'234'567'890'123});
    port.setOut(0x04);  // wake down
    port.setOut(0x04);  // no change: no row
    b->finish();
    EXPECT_EQ(test_support::readFile(path), "time_us,pin,level\n"
                                            "1.500,wake,1\n"
                                            "2000.250,2,1\n"
                                            "2000.251,fault,1\n"
                                            "1234567890.123,wake,0\n");
}

TEST_F(EdgeLog, AFileThatCannotBeOpenedOrWrittenIsAnError)
{
    try {
        board(file("missing/edges.csv").string());
        ADD_FAILURE() << "opened a file in a folder that does not exist";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("cannot write edge log '" + file("missing/edges.csv").string() + "'"),
                  std::string::npos)
            << e.what();
    }
    auto b = board("/dev/full");
    b->portA().setDir(0x01);
    b->portA().setOut(0x01);
    const sim::RunOutcome &outcome = b->finish();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.failedOutputs,
              (std::vector<std::string>{"cannot write edge log '/dev/full': No space left on device"}));
}

class EdgesOfARun : public test_support::ScratchFolderTest, public testing::WithParamInterface<Runner> {
protected:
    EdgesOfARun() : ScratchFolderTest("bms-edges-run") {}
};

// Each pass wakes the device with a pulse on pin 0, and the device drives
// the fault line while it sees a cell out of its limits: the edge log's
// rows are the frame log's WAKE and FAULTLINE lines, at the same times. In
// a run without faults no other pin changes; the fault example's passes 10
// and 11 (and 22 and 23) raise the fault line and lower it again.
TEST_P(EdgesOfARun, AreTheFrameLogsWakeAndFaultLines)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::size_t wakes;       // at least this many wake edges
        std::size_t faultLines;  // exactly this many fault line edges
    };
    const std::vector<Case> cases = {
        {"default", {"--passes", "3"}, 6, 0},
        {"faults", {"--passes", "12", "--scenario", std::string(BMS_EXAMPLES_DIR) + "/faults.json"}, 24, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        if (GetParam().takesImage) {
            if (!fs::exists(BMS_EMU_IMAGE)) {
                GTEST_SKIP() << "no target image";
            }
            args.push_back(BMS_EMU_IMAGE);
        }
        const std::string edges = file(std::string(c.name) + ".csv").string(),
                          frames = file(std::string(c.name) + ".frames").string();
        args.insert(args.end(), {"--fast", "--edges", edges, "--frames", frames});
        args.insert(args.end(), c.args.begin(), c.args.end());
        test_support::RunResult r = runIn(GetParam().path, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> logged;
        std::size_t wakes = 0, faultLines = 0;
        for (const test_support::LogLine &l : test_support::parseFrameLog(test_support::readFile(frames))) {
            if (l.kind == "WAKE") {
                logged.push_back(std::to_string(l.ns) + " ns wake " + l.rest);
                wakes++;
            } else if (l.kind == "FAULTLINE") {
                logged.push_back(std::to_string(l.ns) + " ns fault " + l.rest);
                faultLines++;
            }
        }
        EXPECT_GE(wakes, c.wakes) << "a pulse per pass and the bring-up's";
        EXPECT_EQ(faultLines, c.faultLines);
        std::vector<std::string> rows = test_support::splitLines(test_support::readFile(edges));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front(), "time_us,pin,level");
        std::vector<std::string> edgesSeen;
        for (std::size_t i = 1; i < rows.size(); i++) {
            const std::string &row = rows[i];
            const std::size_t comma = row.find(','), second = row.rfind(',');
            ASSERT_NE(comma, second) << row;
            edgesSeen.push_back(std::to_string(test_support::parseMicros(row.substr(0, comma))) + " ns " +
                                row.substr(comma + 1, second - comma - 1) + " " + row.substr(second + 1));
        }
        EXPECT_EQ(edgesSeen, logged);
    }
}

std::string runnerName(const testing::TestParamInfo<Runner> &param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Runners, EdgesOfARun, testing::ValuesIn(runners()), runnerName);

}  // namespace
