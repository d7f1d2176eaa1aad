// SPDX-License-Identifier: Apache-2.0
// Random line faults from a seed: which answers are damaged, how, and by
// how many nanoseconds every answer's timing moves, so that long runs put
// the interrupts at ever other instructions. The same settings and seed
// give the same faults on every runner.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "device/fault.h"
#include "sim/time.h"

namespace device {

using sim::Nanos;

struct RandomFaultSettings {
    double rate = 0.0;  // share of passes given a fault, 0 ... 1
    std::uint64_t seed = 1;
    std::vector<FaultKind> kinds;  // the kinds to draw from; empty: every kind of the answer's faults
    Nanos jitter{};                // each answer starts 0 ... jitter ns later
};

// Parses "RATE[:SEED[:KIND,KIND...]]", e.g. "0.2", "0.2:7", "0.5:7:late,noise".
// Throws std::runtime_error with a one-line message naming the problem.
RandomFaultSettings parseRandomFaults(const std::string &text);

// Where the edges of the waits lie around one answer, so that late answers
// land on them; an unknown edge is 0.
struct WaitEdges {
    Nanos answerDue{};     // when the answer would start without a fault
    Nanos limit{};         // when the current wait's time limit falls
    Nanos nextWait{};      // when the next pass's wait is expected to be armed
    Nanos answerLength{};  // how long the whole answer takes on the line
};

// Where a late answer was aimed (see WaitEdges).
enum class LateBand : std::uint8_t {
    Early,     // within the shortest limit: 1 ... 8 ms
    AtLimit,   // its last byte within 3 ms of the current wait's limit
    NextWait,  // starting within 4 ms of the next pass's wait
    Far,       // anything up to 5 s
};
inline constexpr std::size_t kLateBandCount = 4;

// Draws one fault a pass, at the pass's sampling request. A fault that
// acts before a request (a damaged command frame, a lost wake pulse) so
// drawn is for the next pass's frames and wake pulses: its first or second
// frame, at one of the first six bytes; its first pulse.
class RandomFaultEngine {
public:
    explicit RandomFaultEngine(RandomFaultSettings settings);

    // The fault of the next answer ("none" for most when the rate is low).
    AnswerFault nextFault(const WaitEdges &edges);
    // How much later than its due time the next answer starts.
    Nanos nextJitter();

    std::uint64_t injected(FaultKind kind) const { return injected_[index(kind)]; }
    std::uint64_t lateAimed(LateBand band) const { return lateBands_[static_cast<std::size_t>(band)]; }
    const RandomFaultSettings &settings() const { return settings_; }

private:
    std::uint64_t pick(std::uint64_t n) { return rng_() % n; }
    bool chance(double p);
    FaultKind drawKind();
    Nanos lateDelay(const WaitEdges &edges);
    std::int64_t spread(std::int64_t span);

    RandomFaultSettings settings_;
    std::mt19937_64 rng_;
    PerFaultKind<std::uint64_t> injected_{};
    std::array<std::uint64_t, kLateBandCount> lateBands_{};
};

}  // namespace device
