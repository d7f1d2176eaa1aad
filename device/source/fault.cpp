// SPDX-License-Identifier: Apache-2.0
#include "device/fault.h"

namespace device {

// Looks a fault kind up by its exact, case-sensitive name, in index order; an unknown name gives
// nullopt.
std::optional<FaultKind> faultKindNamed(std::string_view name)
{
    for (std::size_t i = 0; i < kFaultKindCount; i++) {
        if (kFaultNames[i] == name) {
            return faultKind(i);
        }
    }
    return std::nullopt;
}

}  // namespace device
