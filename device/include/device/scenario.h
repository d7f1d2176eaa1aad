// Scenario files: pass by pass, the samples the device measures and the
// fault of the pass (of its answer, or of the device itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/pl455_model.h"

namespace device {

// A scenario's passes are kept compact (the samples and faults that entries
// give are stored once each, the passes refer to them), so that a file of
// many small entries takes little more memory than its text.
class Scenario {
public:
    bool repeat = false;  // start again from the first pass after the last
    std::optional<sim::Nanos> conversionDelay;

    // Appends a pass: the samples it sets, in slot order (channels.h; none:
    // unchanged from the pass before), and its fault.
    void addPass(const std::optional<Samples> &samples, const AnswerFault &fault);
    std::size_t passCount() const { return passes_.size(); }
    // Whether a pass has a fault that acts before its sampling request (a
    // damaged command frame, a lost wake pulse).
    bool hasPreRequestFaults() const { return preRequest_; }
    // Pass i's samples, or nullptr when it leaves them as they were.
    const Samples *samples(std::size_t i) const;
    const AnswerFault &fault(std::size_t i) const;

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    struct Pass {
        std::uint32_t samples = kNone;  // index into samples_
        std::uint32_t fault = kNone;    // index into faults_; kNone: no fault
    };
    std::vector<Pass> passes_;
    std::vector<Samples> samples_;
    std::vector<AnswerFault> faults_;
    bool preRequest_ = false;
};

// Parses a scenario from JSON text (read strictly, see strict_json.h, at
// most 16 MiB); throws std::runtime_error with a one-line message naming
// the problem.
Scenario parseScenario(const std::string &json);
// Reads and parses a file, reading no more than a scenario may hold; the
// message names the file.
Scenario loadScenario(const std::string &path);

// Pass after pass (from 0), the scenario's entries, again and again when
// it repeats; after the last of a scenario that does not, no fault and the
// last samples.
class ScenarioPlanner {
public:
    ScenarioPlanner(Scenario scenario, Samples initial);
    // The pass's fault.
    const AnswerFault &faultAt(std::uint64_t pass) const;
    // What the channels measure in the pass: the samples its entry or the
    // latest entry before it set. Asked for passes in rising order (a pass
    // may be asked again, and passes may be left out).
    const Channels &channelsAt(std::uint64_t pass);
    const Scenario &scenario() const { return scenario_; }

private:
    // The entry of a pass; nullopt after the last of a scenario that does
    // not repeat.
    std::optional<std::size_t> entryOf(std::uint64_t pass) const;

    Scenario scenario_;
    Channels current_;
    std::uint64_t applied_ = 0;  // the passes whose samples current_ has taken in
};

// Volts per count of a cell sample.
constexpr double kCellVoltsPerCount = 0.000076295;
// Count nearest to a cell voltage; nullopt outside 0 ... 65535 counts.
std::optional<std::uint16_t> countForVolts(double volts);

}  // namespace device
