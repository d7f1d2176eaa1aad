// SPDX-License-Identifier: Apache-2.0
// bms-sim: the battery-monitor firmware on the virtual microcontroller,
// against the PL455 device model. Standard output is the firmware's alone.
#include <exception>
#include <iostream>

#include "host/virtual_mcu.h"
#include "runner/battery_monitor.h"
#include "runner/fatal_signals.h"
#include "runner/options.h"
#include "runner/pacing.h"
#include "runner/standard_board.h"
#include "runner/stop_signals.h"

// The firmware's entry, renamed by the host build.
int firmware_main();

int main(int argc, char **argv)
{
    auto parsed = runner::parseRunOptions(
        argc, argv, "bms-sim",
        "Runs the battery monitor firmware on a virtual microcontroller with a PL455 device model.");
    if (!parsed.options) {
        return parsed.exitCode;
    }
    try {
        runner::StandardBoard board(*parsed.options, stdout, runner::batteryMonitorOnHost());
        host::VirtualMcu mcu(board);
        runner::RunPacing pacing(board, !parsed.options->fast, runner::stopSignal);
        runner::stopOnSignals();
        runner::saveOutputsOnFatalSignals("bms-sim", stdout);
        return board.reportEnd(mcu.run(firmware_main));
    } catch (const std::exception &e) {
        std::cerr << "bms-sim: " << e.what() << '\n';
        return 2;
    }
}
