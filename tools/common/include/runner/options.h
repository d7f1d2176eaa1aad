// SPDX-License-Identifier: Apache-2.0
// Command line shared by the runners (virtual microcontroller and emulated
// board): what the device answers, how long to run, what to record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/pl455_model.h"
#include "device/random_faults.h"
#include "device/scenario.h"
#include "sim/board.h"

namespace CLI {
class App;
}

namespace runner {

struct RunOptions : sim::BoardOptions {
    // Heads the lines the run writes on standard error.
    std::string program = "board";
    device::Samples samples{};  // the device's samples, in slot order, unless a scenario says otherwise
    device::Scenario scenario;
    sim::Nanos conversionDelay = sim::microseconds(1000);
    // The recorders to open (runner/recorder.h), by name (their option
    // without the dashes: "frames", "report", "summary"), each with its
    // file (empty for a recorder without one).
    std::map<std::string, std::string> recorders;
    // Faults drawn at random for the passes the scenario gives none.
    std::optional<device::RandomFaultSettings> randomFaults;
};

// Default samples: eight cells of 3.7 V, the other ten channels 0.
device::Samples defaultSamples();

struct ParseOutcome {
    std::optional<RunOptions> options;  // set when the run should go ahead
    int exitCode = 0;                   // otherwise: 0 after --help or --version, 2 on a bad option
};

// An input file among a runner's own arguments (the emulated board's
// image): no output may be written over it.
struct InputArgument {
    std::string label;        // as errors name it, e.g. "IMAGE"
    const std::string *path;  // where addArguments' option stores it
};

// Parses argv: the options common to the runners, and one option for each
// recorder of the registry (runner/recorder.h). Problems are reported as
// one line on stderr ("<program>: <problem>"), --help prints usage and
// --version the version on stdout. about heads the usage; addArguments
// lets a runner add arguments of its own, inputs names the input files
// among them. Standard input, output and error, if closed, are first taken
// by /dev/null read only, so that no file opened later becomes one of
// them; the outputs' paths are checked (runner/output_paths.h).
ParseOutcome parseRunOptions(int argc, char **argv, const std::string &program, const std::string &about,
                             const std::function<void(CLI::App &)> &addArguments = {},
                             const std::vector<InputArgument> &inputs = {});

// The options' grammar of whole numbers, for a runner's own options: text
// in decimal (a leading zero does not make it octal) from lo to hi, or
// std::runtime_error saying why not ("--gdb: '70000' is out of range (0 to
// 65535)").
std::uint64_t parseWhole(const std::string &option, const std::string &text, std::uint64_t lo, std::uint64_t hi);

}  // namespace runner
