// SPDX-License-Identifier: Apache-2.0
#include "sim/output_error.h"

#include "sim/input_file.h"

namespace sim {

void OutputError::fail(int error)
{
    if (message_) {
        return;
    }
    // A stream may fail without a system call's reason (errno 0).
    message_ = "cannot write " + what_ + ": " + systemReason(error, "write failed");
}

}  // namespace sim
