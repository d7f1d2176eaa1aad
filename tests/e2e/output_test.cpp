// SPDX-License-Identifier: Apache-2.0
// bms-sim's standard output: the banner, then one line per pass and
// nothing else; the samples from the command line.
#include "sim_runner.h"

namespace bms_e2e {
namespace {

// With no sample option the device's cells sit at 3.7 V. 3.7 / 0.000076295 is about 48495.97, so
// each count is 48496, and eight of them sum to about 29.600019 V.
TEST_F(SimTest, DefaultRunPrintsBannerAndEightCellsOf3_7Volts)
{
    RunResult r = run({"--fast", "--passes", "4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    float v = ref::packVolts(eightCells(ref::countForVolts(3.7)));
    EXPECT_EQ(r.out, expectedOutput({v, v, v, v}));
}

TEST_F(SimTest, OnePassPrintsOneLine)
{
    RunResult r = run({"--fast", "--passes", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expectedOutput({ref::packVolts(eightCells(ref::countForVolts(3.7)))}));
}

// 0x3873 is 14451, and 8 * 14451 * 0.000076295 is 8.82031236. The nearest float is 8.8203125,
// exactly halfway between two six-decimal values. Rounding half to even would print 8.820312.
TEST_F(SimTest, EightSamplesOf0x3873PrintTheExactTieRoundedUp)
{
    RunResult r =
        run({"--fast", "--passes", "2", "--counts", "0x3873,0x3873,0x3873,0x3873,0x3873,0x3873,0x3873,0x3873"});
    EXPECT_EQ(r.status, 0);
    // The text is written out here, not built by the reference helpers, so it pins the digits
    // independently of how they round.
    EXPECT_EQ(r.out, kBanner + "Pack Voltage= 8.820313\nPack Voltage= 8.820313\n");
}

// Samples 9-18 are sent but not summed.
TEST_F(SimTest, CountsBeyondTheEighthAreNotSummed)
{
    // The first eight counts add up to 36000, about 2.75 V. A single 65535 summed by mistake would
    // add about 5 V, so a wrong bound on the sum cannot go unnoticed.
    RunResult r = run({"--fast", "--passes", "1", "--counts",
                       "1000,2000,3000,4000,5000,6000,7000,8000,65535,65535,65535,65535,65535,65535,65535,65535,65535,"
                       "65535"});
    EXPECT_EQ(r.status, 0);
    Samples s{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000};
    for (std::size_t i = 8; i < 18; i++) {
        s[i] = 65535;
    }
    EXPECT_EQ(r.out, expectedOutput({ref::packVolts(s)}));
}

// Counts take the 32 slots: the first 18 are the configured answer's
// samples, the rest (cells 9-16, inputs 11-16) the device measures but does
// not send. Cells take 16, and cells 9-16 go to slots 19-26: the answer
// carries cells 1-8 alone.
TEST_F(SimTest, CountsAndCellsFillTheirSlots)
{
    std::string counts;
    Samples s{};
    // Every slot gets a different multiple of 1000, so a sample in the wrong place changes the
    // answer's bytes. The largest, 32000, still fits 16 bits.
    for (std::uint16_t i = 1; i <= 32; i++) {
        counts += (i == 1 ? "" : ",") + std::to_string(1000 * i);
        if (i <= 18) {
            s[i - 1] = static_cast<std::uint16_t>(1000 * i);
        }
    }
    RunResult r = run({"--fast", "--passes", "1", "--counts", counts, "--frames", file("counts.log").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expectedOutput({ref::packVolts(s)}));
    // The printed sum covers the first eight samples alone; only the recorded frame shows that
    // samples 9-18 went out in order.
    EXPECT_NE(readFile(file("counts.log")).find("RX " + hex(ref::sampleResponse(s))), std::string::npos);

    // Cells 9-16 differ from the first eight, so if they landed in slots 9-16 the recorded answer
    // would carry them and the search below would fail.
    RunResult cells = run({"--fast", "--passes", "1", "--cells", "3.7,3.7,3.7,3.7,3.7,3.7,3.7,3.7,1,1,1,1,1,1,1,5",
                           "--frames", file("cells.log").string()});
    EXPECT_EQ(cells.status, 0) << cells.err;
    Samples eight = eightCells(ref::countForVolts(3.7));
    EXPECT_EQ(cells.out, expectedOutput({ref::packVolts(eight)}));
    EXPECT_NE(readFile(file("cells.log")).find("RX " + hex(ref::sampleResponse(eight))), std::string::npos);
}

struct CellsCase {
    std::string name;
    std::vector<double> volts;
};

// GoogleTest finds this overload by argument type and shows the name when a case fails.
void PrintTo(const CellsCase &c, std::ostream *os) { *os << c.name; }

class CellsOption : public SimTest, public ::testing::WithParamInterface<CellsCase> {};

// Each voltage becomes the count round(V / 0.000076295); missing cells are
// 0. The answer on the link carries those counts.
TEST_P(CellsOption, VoltagesBecomeRoundedCounts)
{
    const CellsCase &c = GetParam();
    std::string list;
    Samples s{};
    for (std::size_t i = 0; i < c.volts.size(); i++) {
        char buf[32];
        // Seventeen significant digits bring a double back exactly, so the program and the
        // reference round the same voltage. The longest such text is 24 characters, which fits the
        // buffer.
        std::snprintf(buf, sizeof buf, "%.17g", c.volts[i]);
        if (i != 0) {
            list += ',';
        }
        list += buf;
        s[i] = ref::countForVolts(c.volts[i]);
    }
    RunResult r = run({"--fast", "--passes", "2", "--cells", list, "--frames", file("frames.log").string()});
    EXPECT_EQ(r.status, 0);
    float v = ref::packVolts(s);
    EXPECT_EQ(r.out, expectedOutput({v, v}));
    std::string answer = "RX " + hex(ref::sampleResponse(s));
    EXPECT_NE(readFile(file("frames.log")).find(answer), std::string::npos) << answer;
}

INSTANTIATE_TEST_SUITE_P(Cells, CellsOption,
                         ::testing::Values(CellsCase{"Mixed", {3.0, 3.1, 3.2, 3.3, 3.4, 3.5, 3.6, 4.2}},
                                           CellsCase{"SmallVoltages", {0.0001, 0.001, 0.01, 0.1}},
                                           CellsCase{"Fewer", {3.7, 3.7, 3.7}}, CellsCase{"Zero", {0.0}},
                                           CellsCase{"Full", {5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0}}),
                         CaseName{});

struct BadOption {
    std::string name;
    std::vector<std::string> args;
};

void PrintTo(const BadOption &c, std::ostream *os) { *os << c.name; }

class BadOptions : public SimTest, public ::testing::WithParamInterface<BadOption> {};

TEST_P(BadOptions, OneLineOnStderrExit2NothingOnStdout)
{
    RunResult r = run(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // This must stop the test: on an empty string find returns npos and size() - 1 wraps to the
    // same value, so the next check would pass without any message.
    ASSERT_FALSE(r.err.empty());
    // The first newline is also the last character, which means exactly one complete line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// CellTooHigh and CountTooHigh lie beyond 5 V and 65535. In CellsAndCounts each value is
// acceptable alone, so it is the pair that is refused.
INSTANTIATE_TEST_SUITE_P(Options, BadOptions,
                         ::testing::Values(BadOption{"PassesZero", {"--fast", "--passes", "0"}},
                                           BadOption{"PassesNotANumber", {"--fast", "--passes", "two"}},
                                           BadOption{"CellTooHigh", {"--fast", "--passes", "1", "--cells", "9"}},
                                           BadOption{"CountTooHigh", {"--fast", "--passes", "1", "--counts", "70000"}},
                                           BadOption{"CellsAndCounts", {"--fast", "--cells", "3", "--counts", "3"}},
                                           BadOption{"MissingScenario",
                                                     {"--fast", "--passes", "1", "--scenario", "/nonexistent/s.json"}},
                                           BadOption{"UnknownOption", {"--fast", "--bogus"}}),
                         CaseName{});

TEST_F(SimTest, BadScenarioFileIsOneLineExit2)
{
    // In order: JSON cut short, an empty pass list, an unknown fault, a corrupt fault without its
    // position, and an unknown key beside a valid pass list.
    for (const char *text : {"{", "{\"passes\": []}", "{\"passes\": [{\"fault\": \"fire\"}]}",
                             "{\"passes\": [{\"fault\": \"corrupt\"}]}", "{\"passes\": [{}], \"extra\": 1}"}) {
        RunResult r = run({"--fast", "--passes", "1", "--scenario", writeFile("bad.json", text).string()});
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_EQ(r.out, "") << text;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << text << ": " << r.err;
    }
}

}  // namespace
}  // namespace bms_e2e
