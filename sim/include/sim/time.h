// SPDX-License-Identifier: Apache-2.0
// Virtual time of the simulated board, in nanoseconds since power-on.
#pragma once

#include <cstdint>

namespace sim {

using Nanos = std::uint64_t;

constexpr Nanos kNsPerUs = 1000;
constexpr Nanos kNsPerMs = 1000 * kNsPerUs;
constexpr Nanos kNsPerSecond = 1000 * kNsPerMs;

constexpr Nanos microseconds(std::uint64_t us) { return us * kNsPerUs; }
constexpr Nanos milliseconds(std::uint64_t ms) { return ms * kNsPerMs; }

}  // namespace sim
