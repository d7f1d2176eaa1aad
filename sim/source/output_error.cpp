#include "sim/output_error.h"

#include <cerrno>
#include <cstring>

namespace sim {

void OutputError::fail(int error)
{
    if (message_) {
        return;
    }
    // A stream may fail without a system call's reason (errno 0).
    std::string reason = error != 0 ? std::strerror(error) : "write failed";
    message_ = "cannot write " + what_ + ": " + reason;
}

}  // namespace sim
