// SPDX-License-Identifier: Apache-2.0
// Fuzz harness of the scenario reader: any bytes as a scenario file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Runs one input. Every byte string is a valid input. On a finding it prints
// one line naming the problem on stderr and aborts.
void runScenarioInput(const std::uint8_t *data, std::size_t size);

}  // namespace fuzz
