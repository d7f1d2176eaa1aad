// SPDX-License-Identifier: Apache-2.0
// Fuzz harness of the response path: WaitRespFrame and ReadReg on the
// virtual microcontroller, with the device replaced by bytes, arrival times,
// awaited lengths and time limits taken from the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Runs one input. Every byte string is a valid input. On a finding it prints
// one line naming the problem on stderr and aborts.
void runWaitInput(const std::uint8_t *data, std::size_t size);

}  // namespace fuzz
