// SPDX-License-Identifier: Apache-2.0
// What the runners know of the battery monitor's firmware, in one place:
// handed to the board, the host kit and the emulated board, which know
// only hardware.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/application.h"
#include "sim/time.h"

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

// How long one call of a busy-wait delay lasts on the target's core, in
// core cycles, for an argument n: perUnit * n + fixed. The countdown runs
// passesPerUnit * n + 1 passes of cyclesPerPass each (the pass that reads
// zero leaves); fixed also holds the call's own instructions around the
// loop, from the first instruction to the one it returns to.
struct DelayCost {
    std::uint64_t passesPerUnit;
    std::uint64_t cyclesPerPass;
    std::uint64_t callCycles;  // entry, set-up and return, without the passes

    constexpr std::uint64_t cycles(std::uint64_t n) const
    {
        return (passesPerUnit * n + 1) * cyclesPerPass + callCycles;
    }
};

// The firmware's delays as the target image runs them on the emulated
// board's cycle model (80 MHz): the one figure the virtual
// microcontroller's delays last, and that the emulated board's tests
// measure the image's loops against.
struct TargetDelays {
    std::uint64_t coreHz;
    DelayCost ms;  // delayms
    DelayCost us;  // delayus

    // Cycles to virtual time, as the emulated board counts it: 12.5 ns a
    // cycle at 80 MHz, rounded down to the nanosecond.
    constexpr sim::Nanos duration(std::uint64_t cycles) const { return sim::seconds(cycles) / coreHz; }
    constexpr sim::Nanos delayms(std::uint64_t n) const { return duration(ms.cycles(n)); }
    constexpr sim::Nanos delayus(std::uint64_t n) const { return duration(us.cycles(n)); }
};

TargetDelays targetDelays();

}  // namespace runner
