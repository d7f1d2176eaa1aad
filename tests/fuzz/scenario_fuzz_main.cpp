// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the scenario reader's harness.
#include <cstddef>
#include <cstdint>

#include "scenario_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::runScenarioInput(data, size);
    return 0;
}
