// SPDX-License-Identifier: Apache-2.0
// Scenario files: pass by pass, the samples the device measures and the
// fault of the pass (of its answer, or of the device itself); or, instead
// of the samples, a pack of cells that the device measures in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/pack.h"
#include "device/pl455_model.h"

namespace device {

// A pack of cells behind the device, as a scenario gives it.
struct ScenarioPack {
    PackSpec description;
    // The pack's time between passes: the conversion of pass k (from 0)
    // measures the pack at k times this. (The instants of the device's
    // conversions drift apart between runners by microseconds a pass, as
    // their code takes different times; a clock of passes keeps the pack
    // the same on every runner.)
    sim::Nanos passInterval = sim::milliseconds(1000);
    // The CSV file of the current trace, as the scenario names it; the
    // reader of the scenario's text leaves description.current at 0 A for
    // it, and loadScenario reads it, from the scenario file's folder when
    // the name is relative, into description.current and sets currentPath
    // to where it read.
    std::optional<std::string> currentFile;
    std::optional<std::string> currentPath;
};

// A scenario's passes are kept compact (the samples and faults that entries
// give are stored once each, the passes refer to them), so that a file of
// many small entries takes little more memory than its text.
class Scenario {
public:
    bool repeat = false;  // start again from the first pass after the last
    std::optional<sim::Nanos> conversionDelay;
    // With a pack, the pack gives every sample and the passes (which may
    // then be left out) give faults alone.
    std::optional<ScenarioPack> pack;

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
// the problem. It reads no other file (a pack's current file is named in
// the result).
Scenario parseScenario(const std::string &json);
// Reads and parses a file, reading no more than a scenario may hold, and
// the current file of its pack; the message names the file.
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
