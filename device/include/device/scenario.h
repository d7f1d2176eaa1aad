// Scenario files: pass by pass, the samples and the fault of the device's
// answer to each sampling request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device/pl455_model.h"

namespace device {

struct PassPlan {
    std::optional<Samples> samples;  // unchanged from the pass before when absent
    AnswerFault fault;
};

struct Scenario {
    std::vector<PassPlan> passes;
    bool repeat = false;  // start again from the first pass after the last
    std::optional<sim::Nanos> conversionDelay;
};

// Parses a scenario from JSON text; throws std::runtime_error with a
// one-line message naming the problem.
Scenario parseScenario(const std::string &json);
// Reads and parses a file; the message names the file.
Scenario loadScenario(const std::string &path);

// Answers pass after pass: the scenario's entries (again and again when it
// repeats), then plain answers with the last samples.
class ScenarioPlanner {
public:
    ScenarioPlanner(Scenario scenario, Samples initial);
    AnswerPlan operator()(std::uint64_t pass);

private:
    Scenario scenario_;
    Samples current_;
};

// Volts per count of a cell sample.
constexpr double kCellVoltsPerCount = 0.000076295;
// Count nearest to a cell voltage; nullopt outside 0 ... 65535 counts.
std::optional<std::uint16_t> countForVolts(double volts);
// Parses a count: decimal or 0x hex, 0 ... 65535.
std::optional<std::uint16_t> parseCount(const std::string &text);

}  // namespace device
