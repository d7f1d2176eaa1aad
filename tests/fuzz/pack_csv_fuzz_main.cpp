// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry of the current-trace harness.
#include <cstddef>
#include <cstdint>

#include "pack_csv_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::runPackCsvInput(data, size);
    return 0;
}
