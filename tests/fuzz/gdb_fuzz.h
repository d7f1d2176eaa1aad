// SPDX-License-Identifier: Apache-2.0
// Fuzz harness of the debug server: the packet layer and the session
// against the emulated machine as a debug target, on the target image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Runs one input (gdb_fuzz.cpp says what it is). Every byte string is a
// valid input. On a finding it prints one line naming the problem on
// stderr and aborts; a crash of the server or the engine ends the process
// by itself. Without the target image it says so and aborts too.
void runGdbInput(const std::uint8_t *data, std::size_t size);

}  // namespace fuzz
