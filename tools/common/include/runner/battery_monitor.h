// What the runners know of the battery monitor's firmware, in one place:
// handed to the board, the host kit and the emulated board, which know
// only hardware.
#pragma once

#include <cstddef>

#include "sim/application.h"

namespace runner {

// The roles of the description's flags (indexes into Application::flags):
// set when the awaited bytes have arrived, and at every compare-1 event.
constexpr std::size_t kReceptionFlag = 0;
constexpr std::size_t kTimeLimitFlag = 1;
// The timer compare that marks the response wait's time limit.
constexpr int kWaitCompare = 1;
// The response wait awaits one whole answer to the sampling request: a
// length code, 36 data bytes and two check bytes.
constexpr std::size_t kAwaitedAnswerLength = 39;

// The firmware as both runners see it: its completion flags (by symbol),
// its busy-wait delays and the line that ends a pass.
sim::Application batteryMonitor();

// The same on the virtual microcontroller, with the flags' words in this
// process (needs the firmware linked in: bms_host_app).
sim::Application batteryMonitorOnHost();

}  // namespace runner
