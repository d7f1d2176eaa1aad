// Console of the virtual microcontroller: the board's standard output. A
// whole line is followed by the nominal time the target takes to format
// one (the description's), as if the formatting had run.
#include <string_view>

#include "host/virtual_mcu.h"
#include "rt_format.h"

void rtConsoleWrite(const char *text, size_t len)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.board().consoleWrite(text, len);
    std::string_view line(text, len);
    if (line.empty() || line.back() != '\n') {
        return;
    }
    const sim::Application &app = mcu.board().application();
    bool pass = !app.passLinePrefix.empty() && line.rfind(app.passLinePrefix, 0) == 0;
    mcu.idle(pass ? app.cpu.passLine : app.cpu.consoleLine);
}
