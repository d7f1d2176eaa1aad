// bms-emu: the battery monitor's target image on the emulated board,
// against the PL455 device model. Same options, output and logs as bms-sim;
// standard output is the firmware's alone, faults are one line on stderr.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>

#include "emu/elf_image.h"
#include "emu/machine.h"
#include "gdb/machine_target.h"
#include <CLI/CLI.hpp>

#include "runner/options.h"
#include "runner/standard_board.h"
#include "sim/fatal_signal.h"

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
        runner::StandardBoard board(*parsed.options);
        emu::Machine machine(board, image, board.application());
        sim::Board::stopOnSignals();
        sim::saveOutputsOnFatalSignals("bms-emu", stdout);
        if (gdbPort) {
            emu::gdb::serveDebugger(machine, board, *gdbPort, [] { return sim::Board::stopSignal(); });
        }
        emu::RunResult result = machine.run();
        // Only a fault ends the run here; the board ends a good one itself.
        std::fprintf(stderr, "bms-emu: %s\n", result.message.c_str());
        board.finish(1);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bms-emu: %s\n", e.what());
        return 2;
    }
}
