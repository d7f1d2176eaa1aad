// SPDX-License-Identifier: Apache-2.0
// Console of the virtual microcontroller: the board's standard output. A
// whole line is followed by the nominal time the target takes to format
// one (the description's), as if the formatting had run.
#include "host/virtual_mcu.h"
#include "rt_format.h"

void rtConsoleWrite(const char *text, size_t len) { host::VirtualMcu::current().consoleWrite(text, len); }
