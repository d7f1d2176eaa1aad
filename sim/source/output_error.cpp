#include "sim/output_error.h"

#include <cerrno>
#include <cstring>

namespace sim {

void OutputError::check(const std::ios &stream)
{
    if (stream.fail()) {
        fail(errno);
    }
}

void OutputError::check(std::FILE *file)
{
    if (std::ferror(file) != 0) {
        fail(errno);
    }
}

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
