// The board both runners use: the PL455 model on the link, answering with
// the run options' samples and scenario, and the battery monitor's
// description.
#pragma once

#include <cstdio>

#include "device/pl455_model.h"
#include "runner/battery_monitor.h"
#include "runner/options.h"
#include "sim/board.h"

namespace runner {

// The board's setup for these options: the application and a PL455 model
// whose planner follows the options.
sim::BoardSetup standardSetup(const RunOptions &options, sim::Application application);

class StandardBoard : public sim::Board {
public:
    explicit StandardBoard(const RunOptions &options, std::FILE *console = stdout,
                           sim::Application application = batteryMonitor());

    device::Pl455Model &pl455() { return static_cast<device::Pl455Model &>(device()); }
};

}  // namespace runner
