// SPDX-License-Identifier: Apache-2.0
// bms-emu: the battery monitor's target image on the emulated board,
// against the PL455 device model. Same options, output and logs as bms-sim;
// standard output is the firmware's alone, faults are one line on stderr.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>

#include "emu/elf_image.h"
#include "emu/machine.h"
#include "emu/run_to_end.h"
#include "gdb/machine_target.h"
#include <CLI/CLI.hpp>

#include "runner/fatal_signals.h"
#include "runner/gdb_option.h"
#include "runner/options.h"
#include "runner/pacing.h"
#include "runner/standard_board.h"
#include "runner/stop_signals.h"

// Parses the command line, loads the image and runs it on an emulated machine wired to the board,
// directly or under a debugger. The exit status comes from the parser, the debugger session or the
// board's report. An exception derived from std::exception gives 2, as a bad option does.
int main(int argc, char **argv)
{
    std::string imagePath;
    std::optional<std::uint16_t> gdbPort;
    auto parsed = runner::parseRunOptions(
        argc, argv, "bms-emu",
        "Runs the battery monitor's target image on an emulated board with a PL455 device model.",
        [&imagePath, &gdbPort](CLI::App &app) {
            app.add_option("IMAGE", imagePath, "The target image (ELF)")->type_name("FILE")->required();
            runner::addGdbOption(app, gdbPort);
        },
        {{"IMAGE", &imagePath}});
    if (!parsed.options) {
        return parsed.exitCode;
    }
    try {
        emu::ElfImage image = emu::ElfImage::load(imagePath);
        // Declared before the pacing, which keeps a reference to it: locals are destroyed in
        // reverse order, so the board outlives its follower.
        runner::StandardBoard board(*parsed.options);
        emu::Machine machine(board, image, board.application());
        // With fast set the run doesn't wait for the wall clock, but stop signals still end it.
        runner::RunPacing pacing(board, !parsed.options->fast, runner::stopSignal);
        runner::stopOnSignals();
        runner::saveOutputsOnFatalSignals("bms-emu", stdout);
        // Tests presence, not value: port 0 is a valid request for a free port.
        if (gdbPort) {
            const emu::gdb::DebuggedRun debugged{&pacing, runner::stopSignal,
                                                 [&board] { return board.reportEnd(board.finish()); }};
            // An empty status falls through to the ordinary run below.
            if (auto status = emu::gdb::serveDebugger(machine, board, *gdbPort, debugged)) {
                return *status;
            }
        }
        return board.reportEnd(emu::runToEnd(machine, board));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bms-emu: %s\n", e.what());
        return 2;
    }
}
