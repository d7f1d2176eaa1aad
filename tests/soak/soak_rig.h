// SPDX-License-Identifier: Apache-2.0
// The board a soak runs on and the end of its run: the PL455 model at the
// far end of the link answering as the planner plans, the console's lines
// read from the bus, and the summary printed once every pass is checked.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/options.h"
#include "sim/board.h"
#include "soak_checker.h"
#include "soak_common.h"

namespace soak {

class Rig {
public:
    // The console is where the program's text goes besides the bus.
    Rig(sim::Application application, std::FILE *console, std::uint64_t passes);

    sim::Board &board() { return board_; }
    sim::Nanos conversionDelay() const { return options_.conversionDelay; }

    // Has the planner plan the device's answers and the checker follow
    // them. A thread watches for progress in wall-clock time: a program
    // that spins without letting virtual time pass would otherwise never
    // be noticed.
    void attach(FaultPlanner &planner, PassChecker &checker, std::chrono::steady_clock::time_point wallStart,
                std::function<void(std::uint64_t)> summary);
    // The end of the run: the checker's verdict on its outcome, then the
    // summary (given the wall-clock microseconds since wallStart); the
    // soak's exit status, 0 (or 1 when the summary cannot be written).
    int end(const sim::RunOutcome &outcome);

private:
    // The planner's samples, once it is attached.
    struct Samples : device::SampleSource {
        device::SampleSource *planner = nullptr;
        device::Channels convert(const device::Conversion &c) override
        {
            return planner != nullptr ? planner->convert(c) : device::Channels{};
        }
    };

    runner::RunOptions options_;
    std::function<device::AnswerPlan(std::uint64_t)> plan_;
    Samples samples_;
    sim::Board board_;
    PassChecker *checker_ = nullptr;
    std::chrono::steady_clock::time_point wallStart_;
    std::function<void(std::uint64_t)> summary_;
};

// /dev/null for the console: the checker reads the lines from the bus.
// Null, after a line on stderr, when it cannot be opened.
std::FILE *quietConsole();

// The summary's first lines: the passes, the faults injected and what the
// waits did; with the compare events when the program counts them apart
// from the timeouts.
void printOutcome(const PassChecker &checker, const FaultPlanner &planner, std::optional<std::uint64_t> compareEvents);
// Its last line.
void printTime(sim::Nanos virtualTime, std::uint64_t wallMicros);

// A shard's run (--shard) ends its summary with a record: one line
// "campaign: NAME shard=K/N key=value ...", the campaign it is part of and
// every figure of the summary as a whole number, which
// scripts/merge-campaign.py adds up over the shards into the summary of
// the whole campaign. Printed only when the command line has a shard: the
// figures of printOutcome's lines, then the program's own (limitValues, of
// its limit line), then those of printTime's.
using RecordValues = std::vector<std::pair<std::string, std::uint64_t>>;
void printRecord(const CommandLine &commandLine, const PassChecker &checker, const FaultPlanner &planner,
                 const RecordValues &limitValues, std::uint64_t wallMicros);

}  // namespace soak
