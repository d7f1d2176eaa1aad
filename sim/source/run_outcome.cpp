// SPDX-License-Identifier: Apache-2.0
#include "sim/run_outcome.h"

namespace sim {

// Gives the reason a run ended as a fixed text; a value outside the listed ones gives "unknown".
std::string_view endReasonName(EndReason reason)
{
    switch (reason) {
    case EndReason::Passes:
        return "passes";
    case EndReason::Stopped:
        return "stopped";
    case EndReason::OutputFailed:
        return "output failed";
    case EndReason::ReaderGone:
        return "reader gone";
    case EndReason::Fault:
        return "fault";
    }
    return "unknown";
}

}  // namespace sim
