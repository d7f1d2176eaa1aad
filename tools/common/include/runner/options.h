// Command line shared by the runners (virtual microcontroller and emulated
// board): what the device answers, how long to run, what to record.
#pragma once

#include <cstdint>
#include <functional>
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
    device::Samples samples{};  // the device's samples, in slot order, unless a scenario says otherwise
    device::Scenario scenario;
    sim::Nanos conversionDelay = sim::microseconds(1000);
    // What each pass came to: a report file, a summary on stderr at exit,
    // a failing exit status when a pass took no fresh answer.
    std::optional<std::string> reportPath;
    bool summary = false;
    bool strict = false;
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

// Parses argv. Problems are reported as one line on stderr ("<program>:
// <problem>"), --help prints usage and --version the version on stdout.
// about heads the usage; addArguments lets a runner add arguments of its
// own, inputs names the input files among them. Standard input, output
// and error, if closed, are first taken by /dev/null read only, so that no
// file opened later becomes one of them. '-' as a file, two outputs on one
// file and an output on an input are refused.
ParseOutcome parseRunOptions(int argc, char **argv, const std::string &program, const std::string &about,
                             const std::function<void(CLI::App &)> &addArguments = {},
                             const std::vector<InputArgument> &inputs = {});

// bms-emu's --gdb PORT, for its addArguments: halt at reset and serve a
// debugger on 127.0.0.1:PORT (0: a free port). bms-sim has no such option.
void addGdbOption(CLI::App &app, std::optional<std::uint16_t> &port);

}  // namespace runner
