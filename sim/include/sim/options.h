// Command line shared by the runners (virtual microcontroller and emulated
// board): what the device answers, how long to run, what to record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "sim/scenario.h"

namespace sim {

struct RunOptions {
    std::optional<std::uint64_t> passes;  // stop after this many "Pack Voltage" lines
    bool fast = false;                    // unpaced instead of following the wall clock
    device::Samples samples{};            // the device's samples unless a scenario says otherwise
    Scenario scenario;
    Nanos conversionDelay = microseconds(1000);
    std::optional<std::string> framesPath;
    std::optional<std::string> vcdPath;
    std::string image;  // the target image, for the emulated board
};

// Default samples: eight cells of 3.7 V, the other ten channels 0.
device::Samples defaultSamples();

struct ParseOutcome {
    std::optional<RunOptions> options;  // set when the run should go ahead
    int exitCode = 0;                   // otherwise: 0 after --help, 2 on a bad option
};

// Parses argv. Problems are reported as one line on stderr ("<program>:
// <problem>"), --help prints usage on stdout. withImage adds the IMAGE
// argument of the emulated board.
ParseOutcome parseRunOptions(int argc, char **argv, const std::string &program, bool withImage);

}  // namespace sim
