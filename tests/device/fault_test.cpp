// SPDX-License-Identifier: Apache-2.0
// The fault kinds' list: every name names its kind, and no other name does.
#include "device/fault.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <optional>

namespace bms_test {
namespace {

TEST(FaultKinds, EveryNameNamesItsKind)
{
    ASSERT_EQ(device::kFaultKindCount, std::size(device::kFaultNames));
    for (std::size_t k = 0; k < device::kFaultKindCount; k++) {
        auto kind = device::faultKind(k);
        EXPECT_EQ(device::faultKindNamed(device::faultName(kind)), kind) << device::kFaultNames[k];
    }
    EXPECT_EQ(device::faultKindNamed("nonsense"), std::nullopt);
    EXPECT_EQ(device::faultName(device::FaultKind::LengthCode), "length-code");
}

}  // namespace
}  // namespace bms_test
