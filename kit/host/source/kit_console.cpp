// Console of the virtual microcontroller: the board's standard output. A
// whole line is followed by the nominal time the target takes to format
// one (the description's), as if the formatting had run.
#include <cstdint>

#include "host/virtual_mcu.h"
#include "rt_format.h"

void rtConsoleWrite(const char *text, size_t len)
{
    auto &mcu = host::VirtualMcu::current();
    sim::Board &board = mcu.board();
    const std::uint64_t passes = board.passesPrinted();
    board.consoleWrite(text, len);
    if (len == 0 || text[len - 1] != '\n') {
        return;
    }
    // The board tells pass lines from the others.
    const sim::Application &app = board.application();
    mcu.idle(board.passesPrinted() != passes ? app.cpu.passLine : app.cpu.consoleLine);
}
