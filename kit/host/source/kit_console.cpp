// Console of the virtual microcontroller: the board's standard output.
#include "host/virtual_mcu.h"
#include "rt_format.h"

void rtConsoleWrite(const char *text, size_t len) { host::VirtualMcu::current().board().consoleWrite(text, len); }
