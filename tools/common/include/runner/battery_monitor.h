// What the runners know of the battery monitor's firmware, in one place:
// handed to the board, the host kit and the emulated board, which know
// only hardware.
#pragma once

#include "sim/application.h"

namespace runner {

// The firmware as both runners see it: its completion flags (by symbol),
// its busy-wait delays and the line that ends a pass.
sim::Application batteryMonitor();

// The same on the virtual microcontroller, with the flags' words in this
// process (needs the firmware linked in: bms_host_app).
sim::Application batteryMonitorOnHost();

}  // namespace runner
