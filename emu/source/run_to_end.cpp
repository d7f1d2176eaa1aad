// SPDX-License-Identifier: Apache-2.0
#include "emu/run_to_end.h"

namespace emu {

// Runs the machine once and turns its reason for stopping into the board's outcome: an ended run
// needs nothing more, an interrupted one stops the board, and the rest fault it, before finish is
// asked for the result.
sim::RunOutcome runToEnd(Machine &machine, sim::Board &board)
{
    RunResult result = machine.run();
    switch (result.reason) {
    case RunResult::Reason::Ended:
        break;
    case RunResult::Reason::Interrupted:
        board.stop(sim::EndReason::Stopped, 0);
        break;
    case RunResult::Reason::Fault:
        board.fault(result.message);
        break;
    case RunResult::Reason::CycleLimit:
    case RunResult::Reason::Breakpoint:
    case RunResult::Reason::Stepped:
    case RunResult::Reason::Watchpoint:
        board.fault("the emulated core stopped for a debugger with none attached");
        break;
    }
    return board.finish();
}

}  // namespace emu
