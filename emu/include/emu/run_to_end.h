// SPDX-License-Identifier: Apache-2.0
// The emulated board's run from where the machine is to the end of the
// board's run, for a runner, a test or another program.
#pragma once

#include "emu/machine.h"
#include "sim/board.h"

namespace emu {

// Runs machine until board's run ends and returns the run's outcome
// (Board::finish). A fault of the machine (or any other stop of it than
// the board's) ends the run as a fault, with the machine's message; a stop
// requested from outside (Machine::requestStop) as stopped.
sim::RunOutcome runToEnd(Machine &machine, sim::Board &board);

}  // namespace emu
