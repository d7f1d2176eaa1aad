// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the debug server's harness.
#include <cstddef>
#include <cstdint>

#include "gdb_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::runGdbInput(data, size);
    return 0;
}
