// SPDX-License-Identifier: Apache-2.0
// Scenarios: what the firmware prints when the device's answer is missing,
// damaged, late or preceded by noise. The loop goes on through every fault,
// and a pass without a good answer prints the last good value again.
#include <nlohmann/json.hpp>

#include "sim_runner.h"

namespace bms_e2e {
namespace {

std::string countsJson(const Samples &s)
{
    std::string j = "\"counts\": [";
    for (std::size_t i = 0; i < s.size(); i++) {
        j += (i == 0 ? "" : ", ") + std::to_string(s[i]);
    }
    return j + "]";
}

std::string scenarioJson(const std::vector<std::string> &passes, bool repeat = false)
{
    std::string j = std::string("{\"repeat\": ") + (repeat ? "true" : "false") + ", \"passes\": [";
    for (std::size_t i = 0; i < passes.size(); i++) {
        j += (i == 0 ? "{" : ", {") + passes[i] + "}";
    }
    return j + "]}";
}

// Three sets of samples, each cell different so that a sample out of place
// shows in the sum.
Samples samplesA() { return {41000, 41100, 41200, 41300, 41400, 41500, 41600, 41700, 100, 200}; }
Samples samplesB() { return {50000, 50300, 50600, 50900, 51200, 51500, 51800, 52100, 300, 400}; }
Samples samplesC() { return {45000, 45010, 45020, 45030, 45040, 45050, 45060, 45070}; }

class Scenario : public SimTest {
protected:
    RunResult runScenario(const std::string &json, int passes)
    {
        return run({"--fast", "--passes", std::to_string(passes), "--scenario", writeFile("s.json", json).string()});
    }
};

enum class Outcome { Repeat, Taken };

struct FaultCase {
    std::string name;
    std::string fault;  // the fault's fields in the second pass
    Outcome outcome;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultInSecondPass : public Scenario, public ::testing::WithParamInterface<FaultCase> {};

// Pass 1 answers A, pass 2 answers B with the fault, pass 3 answers C.
TEST_P(FaultInSecondPass, PrintsWhatTheAnswerAllows)
{
    const FaultCase &c = GetParam();
    std::string json =
        scenarioJson({countsJson(samplesA()), countsJson(samplesB()) + ", " + c.fault, countsJson(samplesC())});
    RunResult r = runScenario(json, 3);
    EXPECT_EQ(r.status, 0) << r.err;

    float second = 0;
    switch (c.outcome) {
    case Outcome::Repeat:
        second = ref::packVolts(samplesA());
        break;
    case Outcome::Taken:
        second = ref::packVolts(samplesB());
        break;
    }
    EXPECT_EQ(r.out, expectedOutput({ref::packVolts(samplesA()), second, ref::packVolts(samplesC())}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInSecondPass,
    ::testing::Values(
        FaultCase{"None", R"("fault": "none")", Outcome::Taken},
        FaultCase{"NoAnswer", R"("fault": "no-answer")", Outcome::Repeat},
        FaultCase{"CorruptLengthCode", R"("fault": "corrupt", "position": 0, "mask": 128)", Outcome::Repeat},
        FaultCase{"CorruptFirstSample", R"("fault": "corrupt", "position": 1, "mask": 1)", Outcome::Repeat},
        FaultCase{"CorruptEighthSample", R"("fault": "corrupt", "position": 16)", Outcome::Repeat},
        FaultCase{"CorruptUnsummedSample", R"("fault": "corrupt", "position": 20, "mask": 4)", Outcome::Repeat},
        FaultCase{"CorruptCheckLow", R"("fault": "corrupt", "position": 37, "mask": 1)", Outcome::Repeat},
        FaultCase{"CorruptCheckHigh", R"("fault": "corrupt", "position": 38)", Outcome::Repeat},
        FaultCase{"DropFirst", R"("fault": "drop", "position": 0)", Outcome::Repeat},
        FaultCase{"DropMiddle", R"("fault": "drop", "position": 20)", Outcome::Repeat},
        FaultCase{"DropLast", R"("fault": "drop", "position": 38)", Outcome::Repeat},
        FaultCase{"TruncateAll", R"("fault": "truncate", "length": 0)", Outcome::Repeat},
        FaultCase{"TruncateToOne", R"("fault": "truncate", "length": 1)", Outcome::Repeat},
        FaultCase{"TruncateLastByte", R"("fault": "truncate", "length": 38)", Outcome::Repeat},
        FaultCase{"LateWithinLimit", R"("fault": "late", "delay_ms": 3)", Outcome::Taken},
        FaultCase{"LateJustPastLimit", R"("fault": "late", "delay_ms": 8)", Outcome::Repeat},
        FaultCase{"LateFarPastLimit", R"("fault": "late", "delay_ms": 50)", Outcome::Repeat},
        FaultCase{"LateIntoTheNextPass", R"("fault": "late", "delay_ms": 1004)", Outcome::Repeat},
        FaultCase{"NoiseLongCode", R"("fault": "noise", "bytes": [85, 170])", Outcome::Repeat},
        FaultCase{"NoiseShortCode", R"("fault": "noise", "bytes": [0, 255, 85])", Outcome::Repeat},
        FaultCase{"NoiseFillsTheReception",
                  R"("fault": "noise", "bytes": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,
                      26,27,28,29,30,31,32,33,34,35,36,37,38,39,40])",
                  Outcome::Repeat},
        FaultCase{"LengthCodeUnchanged", R"("fault": "length-code", "value": 35)", Outcome::Taken},
        FaultCase{"LengthCodeShorter", R"("fault": "length-code", "value": 3)", Outcome::Repeat},
        FaultCase{"LengthCodeOneShorter", R"("fault": "length-code", "value": 34)", Outcome::Repeat},
        FaultCase{"LengthCodeLonger", R"("fault": "length-code", "value": 36)", Outcome::Repeat},
        FaultCase{"LengthCodeLargest", R"("fault": "length-code", "value": 255)", Outcome::Repeat},
        FaultCase{"LengthCodeCheckedUnchanged", R"("fault": "length-code", "value": 35, "fix_check": true)",
                  Outcome::Taken},
        FaultCase{"LengthCodeCheckedLonger", R"("fault": "length-code", "value": 36, "fix_check": true)",
                  Outcome::Repeat},
        FaultCase{"LengthCodeCheckedFarLonger", R"("fault": "length-code", "value": 200, "fix_check": true)",
                  Outcome::Repeat},
        FaultCase{"LengthCodeCheckedOneDataByte", R"("fault": "length-code", "value": 0, "fix_check": true)",
                  Outcome::Repeat},
        FaultCase{"LengthCodeCheckedFourDataBytes", R"("fault": "length-code", "value": 3, "fix_check": true)",
                  Outcome::Repeat},
        FaultCase{"LengthCodeCheckedEightDataBytes", R"("fault": "length-code", "value": 7, "fix_check": true)",
                  Outcome::Repeat},
        FaultCase{"LengthCodeCheckedSixteenDataBytes", R"("fault": "length-code", "value": 15, "fix_check": true)",
                  Outcome::Repeat},
        FaultCase{"LengthCodeCheckedOneShorter", R"("fault": "length-code", "value": 34, "fix_check": true)",
                  Outcome::Repeat}),
    CaseName{});

// A frame that passes its check but is shorter than the whole answer
// would replace only the leading bytes of the frame kept from the pass
// before; a value mixed from both was never sent. Such passes repeat the
// last whole answer's value, and the next whole answer is printed fresh.
// Four zero bytes pass the check as a one-data-byte frame (the check of
// two zero bytes is zero).
TEST_F(Scenario, ShorterCheckedFrameRepeatsTheLastWholeAnswer)
{
    std::string json =
        scenarioJson({countsJson(samplesA()), countsJson(samplesB()) + R"(, "fault": "length-code", "value": 7,
                                     "fix_check": true)",
                      R"("fault": "noise", "bytes": [0, 0, 0, 0])", countsJson(samplesC())});
    RunResult r = runScenario(json, 4);
    EXPECT_EQ(r.status, 0) << r.err;
    float a = ref::packVolts(samplesA());
    EXPECT_EQ(r.out, expectedOutput({a, a, a, ref::packVolts(samplesC())}));
}

// The frame starts all zero: a first pass without answer prints 0 V.
// After the scenario's last entry the device answers normally with the
// last samples, here the default ones.
TEST_F(Scenario, FirstPassWithoutAnswerPrintsZero)
{
    RunResult r = runScenario(scenarioJson({R"("fault": "no-answer")"}), 3);
    EXPECT_EQ(r.status, 0);
    float v = ref::packVolts(eightCells(ref::countForVolts(3.7)));
    EXPECT_EQ(r.out, expectedOutput({0.0F, v, v}));
    EXPECT_NE(r.out.find("Pack Voltage= 0.000000\n"), std::string::npos);
}

// A timeout moves the limit of every later wait out by 10 ms: an answer
// 15 ms late is missed by the first wait but taken after one timeout.
TEST_F(Scenario, LimitGrownByATimeoutTakesALateAnswer)
{
    const std::string late = countsJson(samplesB()) + R"(, "fault": "late", "delay_ms": 15)";
    float a = ref::packVolts(samplesA());
    float b = ref::packVolts(samplesB());

    RunResult first = runScenario(scenarioJson({countsJson(samplesA()), late}), 2);
    EXPECT_EQ(first.out, expectedOutput({a, a}));

    RunResult afterTimeout = runScenario(scenarioJson({countsJson(samplesA()), R"("fault": "no-answer")", late}), 3);
    EXPECT_EQ(afterTimeout.out, expectedOutput({a, a, b}));
}

TEST_F(Scenario, RepeatCyclesThroughThePasses)
{
    float a = ref::packVolts(samplesA());
    float b = ref::packVolts(samplesB());
    RunResult cycling = runScenario(scenarioJson({countsJson(samplesA()), countsJson(samplesB())}, true), 5);
    EXPECT_EQ(cycling.out, expectedOutput({a, b, a, b, a}));
    RunResult once = runScenario(scenarioJson({countsJson(samplesA()), countsJson(samplesB())}, false), 5);
    EXPECT_EQ(once.out, expectedOutput({a, b, b, b, b}));
}

// Every fault again and again: the loop never stops and every damaged or
// missing answer repeats the value before it.
TEST_F(Scenario, LoopKeepsGoingThroughRepeatedFaults)
{
    std::vector<std::string> passes = {
        countsJson(samplesA()),
        R"("fault": "no-answer")",
        countsJson(samplesB()) + R"(, "fault": "corrupt", "position": 9)",
        R"("fault": "drop", "position": 3)",
        R"("fault": "truncate", "length": 10)",
        R"("fault": "noise", "bytes": [200])",
        R"("fault": "length-code", "value": 36)",
        countsJson(samplesC()),
    };
    const int cycles = 5;
    RunResult r = runScenario(scenarioJson(passes, true), cycles * static_cast<int>(passes.size()));
    EXPECT_EQ(r.status, 0);
    std::vector<float> expected;
    for (int i = 0; i < cycles; i++) {
        float a = ref::packVolts(samplesA());
        expected.insert(expected.end(), {a, a, a, a, a, a, a, ref::packVolts(samplesC())});
    }
    EXPECT_EQ(r.out, expectedOutput(expected));
}

// The example scenarios of samples pass by pass: they run for every pass
// asked for, print only well-formed lines, the samples of each clean pass, and the value before
// for every pass whose answer is missing or damaged, or that comes after
// the device went down.
TEST_F(Scenario, ExampleFiles)
{
    fs::path examples = BMS_EXAMPLES_DIR;
    std::vector<fs::path> files;
    if (fs::is_directory(examples)) {
        for (const auto &entry : fs::directory_iterator(examples)) {
            if (entry.path().extension() == ".json") {
                files.push_back(entry.path());
            }
        }
    }
    if (files.empty()) {
        GTEST_SKIP() << "no example scenarios in " << examples;
    }
    for (const fs::path &path : files) {
        SCOPED_TRACE(path.filename().string());
        nlohmann::json doc = nlohmann::json::parse(readFile(path));
        if (doc.contains("pack")) {
            continue;  // a pack's samples follow its cells: tests/device/runners/pack_test.cpp
        }
        const auto &entries = doc.at("passes");
        bool repeat = doc.value("repeat", false);
        const std::size_t passes = 2 * entries.size() + 2;
        RunResult r = run({"--fast", "--passes", std::to_string(passes), "--scenario", path.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines = splitLines(r.out);
        ASSERT_EQ(lines.size(), passes + 1);
        EXPECT_EQ(lines[0] + "\n", kBanner);

        Samples current = eightCells(ref::countForVolts(3.7));
        std::string previous = "Pack Voltage= 0.000000";
        bool down = false;
        for (std::size_t p = 0; p < passes; p++) {
            const std::string &line = lines[p + 1];
            EXPECT_EQ(line.rfind("Pack Voltage= ", 0), 0U) << line;
            const nlohmann::json *entry = nullptr;
            if (p < entries.size() || repeat) {
                entry = &entries[p % entries.size()];
            }
            std::string fault = entry != nullptr ? entry->value("fault", "none") : "none";
            if (entry != nullptr && entry->contains("cells")) {
                current = Samples{};
                for (std::size_t i = 0; i < entry->at("cells").size(); i++) {
                    current[i] = ref::countForVolts(entry->at("cells")[i].get<double>());
                }
            } else if (entry != nullptr && entry->contains("counts")) {
                current = Samples{};
                for (std::size_t i = 0; i < entry->at("counts").size(); i++) {
                    const auto &c = entry->at("counts")[i];
                    current[i] = c.is_string()
                                     ? static_cast<std::uint16_t>(std::stoul(c.get<std::string>(), nullptr, 0))
                                     : c.get<std::uint16_t>();
                }
            }
            bool lost = fault == "no-answer" || fault == "drop" || fault == "truncate" ||
                        (fault == "corrupt" && entry->at("position").get<int>() >= 1);
            // The device, reset or asleep for good, answers no more: the
            // firmware configured it once.
            down = down || fault == "brown-out" || fault == "stuck-shutdown";
            if (down) {
                EXPECT_EQ(line, previous) << "pass " << p << " (the device down)";
            } else if (fault == "none") {
                EXPECT_EQ(line + "\n", packLine(ref::packVolts(current))) << "pass " << p;
            } else if (lost) {
                EXPECT_EQ(line, previous) << "pass " << p << " (" << fault << ")";
            }
            previous = line;
        }
    }
}

}  // namespace
}  // namespace bms_e2e
