// bms-sim: the battery-monitor firmware on the virtual microcontroller,
// against the PL455 device model. Standard output is the firmware's alone.
#include <csignal>
#include <exception>
#include <iostream>

#include "host/virtual_mcu.h"
#include "sim/board.h"
#include "sim/options.h"

// The firmware's entry, renamed by the host build.
int firmware_main();

namespace {

void onSignal(int) { sim::Board::requestStop(); }

}  // namespace

int main(int argc, char **argv)
{
    auto parsed = sim::parseRunOptions(argc, argv, "bms-sim", false);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    try {
        sim::Board board(*parsed.options);
        host::VirtualMcu mcu(board);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        firmware_main();
    } catch (const std::exception &e) {
        std::cerr << "bms-sim: " << e.what() << '\n';
        return 2;
    }
    return 1;  // the firmware never returns
}
