// SPDX-License-Identifier: Apache-2.0
// Numbers in the pack model's messages.
#pragma once

#include <cstdio>
#include <string>

namespace device::detail {

// Up to ten significant digits: 1e9 and 10000.5 as they are written.
inline std::string shortNumber(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", value);
    return buf;
}

}  // namespace device::detail
