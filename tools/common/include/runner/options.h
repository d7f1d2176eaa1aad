// Command line shared by the runners (virtual microcontroller and emulated
// board): what the device answers, how long to run, what to record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/pl455_model.h"
#include "device/random_faults.h"
#include "device/scenario.h"
#include "sim/board.h"

namespace CLI {
class App;
}

namespace runner {

struct RunOptions : sim::BoardOptions {
    device::Samples samples{};  // the device's samples unless a scenario says otherwise
    device::Scenario scenario;
    sim::Nanos conversionDelay = sim::microseconds(1000);
    // What each pass came to: a report file, a summary on stderr at exit,
    // a failing exit status when a pass took no fresh answer.
    std::optional<std::string> reportPath;
    bool summary = false;
    bool strict = false;
    // Faults drawn at random for the passes the scenario gives none.
    std::optional<device::RandomFaultSettings> randomFaults;
    std::string program = "bms";  // the runner's name, for its messages
};

// Default samples: eight cells of 3.7 V, the other ten channels 0.
device::Samples defaultSamples();

struct ParseOutcome {
    std::optional<RunOptions> options;  // set when the run should go ahead
    int exitCode = 0;                   // otherwise: 0 after --help, 2 on a bad option
};

// Parses argv. Problems are reported as one line on stderr ("<program>:
// <problem>"), --help prints usage on stdout. about heads the usage;
// addArguments lets a runner add arguments of its own.
ParseOutcome parseRunOptions(int argc, char **argv, const std::string &program, const std::string &about,
                             const std::function<void(CLI::App &)> &addArguments = {});

// bms-emu's --gdb PORT, for its addArguments: halt at reset and serve a
// debugger on 127.0.0.1:PORT (0: a free port). bms-sim has no such option.
void addGdbOption(CLI::App &app, std::optional<std::uint16_t> &port);

}  // namespace runner
