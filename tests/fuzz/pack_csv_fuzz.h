// SPDX-License-Identifier: Apache-2.0
// Fuzz harness of the current-trace reader and of the pack model under the
// traces it accepts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Runs one input, the text of a CSV file. Every byte string is a valid
// input. On a finding it prints one line naming the problem on stderr and
// aborts.
void runPackCsvInput(const std::uint8_t *data, std::size_t size);

}  // namespace fuzz
