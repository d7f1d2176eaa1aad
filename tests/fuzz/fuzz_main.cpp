// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the response-path harness.
#include <cstddef>
#include <cstdint>

#include "wait_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::runWaitInput(data, size);
    return 0;
}
