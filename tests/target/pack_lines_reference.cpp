// SPDX-License-Identifier: Apache-2.0
// The lines bms-target-lines must print: for every single-sample count
// 0-65535 (sample 1, the others 0) the pack voltage as the firmware is
// required to compute it, with the exact decimal value of that float
// rounded half up to six decimals (both from the tests' references).
#include <array>
#include <cstdint>
#include <cstdio>

#include "test_reference.h"

int main()
{
    for (std::uint32_t count = 0; count <= 0xFFFF; count++) {
        std::array<std::uint16_t, 18> samples{};
        samples[0] = static_cast<std::uint16_t>(count);
        float v = ref::packVolts(samples);
        std::printf("Pack Voltage= %s\n", ref::fixed(static_cast<double>(v), 6).c_str());
    }
    return 0;
}
