// SPDX-License-Identifier: Apache-2.0
// The text of a file the tools read whole (a scenario, a current trace),
// bounded: at most a given number of bytes is read, so that a file that
// never ends (/dev/zero, a pipe) costs no more than one that is too large.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// The first `most` bytes of the file at path (all of it when it is
// shorter). Throws std::runtime_error "cannot read NAME: REASON" when it
// cannot be opened or read, REASON being the system's (strerror): "No
// such file or directory", "Is a directory", "Permission denied".
std::string readInputFile(const std::string &path, std::size_t most, const std::string &name);

// The system's reason for an errno value, or `otherwise` for 0 (a failure
// that no system call gave a reason for).
std::string systemReason(int error, const char *otherwise);

}  // namespace sim
