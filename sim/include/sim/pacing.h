// SPDX-License-Identifier: Apache-2.0
// How a run's virtual time follows the wall clock, as far as a debugger
// that halts the core needs to know. The pacing itself is the runner's
// (tools/common, runner/pacing.h): it follows the board's time
// (Board::followTime); the debug server on the emulated board (emu/gdb)
// pauses and resumes it through this.
#pragma once

#include <functional>

namespace sim {

class Pacing {
public:
    virtual ~Pacing() = default;
    // Follows the wall clock from now on, after a pause (a debugger's
    // halt). When a halt request ended a wait for the wall clock early
    // (below), the rest of that wait is still to come.
    virtual void restart() = 0;
    // A debugger's halt request: while set, a wait for the wall clock asks
    // it often (at least every millisecond of wall time) and ends as soon
    // as it says true; the pacing then no longer waits for the wall clock
    // until restart. (It may be asked again after it said true.) Null: none.
    virtual void setHaltRequest(std::function<bool()> requested) = 0;
};

}  // namespace sim
