// SPDX-License-Identifier: Apache-2.0
// How a board's run ended: the reason, the status and what the caller
// needs to report it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class EndReason {
    Passes,        // the requested number of passes was printed
    Stopped,       // asked from outside the board (a signal, a debugger's kill)
    OutputFailed,  // the console or a watched output could not be written
    ReaderGone,    // standard output's reader went away (a broken pipe)
    Fault,         // the program or its hardware cannot go on (message)
};
std::string_view endReasonName(EndReason reason);

// A finished run, as Board::finish returns it.
struct RunOutcome {
    EndReason reason = EndReason::Stopped;
    // 0 for a good run; 1 for a fault or a failed output; 128 + a signal's
    // number for a run a signal ended (SIGPIPE's for a reader that went).
    int status = 0;
    std::uint64_t passes = 0;  // pass lines printed
    std::string message;       // Fault: what went wrong, one line
    // Every watched output that failed, one message each ("cannot write
    // frame log 'run.log': No space left on device"); a run that would
    // have ended with status 0 has status 1 and reason OutputFailed then.
    std::vector<std::string> failedOutputs;
};

}  // namespace sim
