// SPDX-License-Identifier: Apache-2.0
// Virtual time of the simulated board, in nanoseconds since power-on.
#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

// An instant (the span since power-on) or a span, in whole nanoseconds. The
// count is an unsigned 64-bit integer, so sums and differences wrap exactly as
// unsigned integers do. An integer becomes a time only explicitly (Nanos{n},
// or one of the functions below, which say the unit), and a time gives its
// count back only explicitly (.count()), where a plain number is really
// needed: printing, file formats, the cycle counts of the emulated board.
using Nanos = std::chrono::duration<std::uint64_t, std::nano>;

// Spans in the units people write them in. These are used rather than the
// standard literals (5us, 1ms), whose counts are signed and whose sums with a
// Nanos take yet another count type.
constexpr Nanos nanoseconds(std::uint64_t ns) { return Nanos{ns}; }
constexpr Nanos microseconds(std::uint64_t us) { return Nanos{us * 1000}; }
constexpr Nanos milliseconds(std::uint64_t ms) { return Nanos{ms * 1'000'000}; }
constexpr Nanos seconds(std::uint64_t s) { return Nanos{s * 1'000'000'000}; }

// The latest instant there is; also the wrapped value of Nanos{0} - Nanos{1}.
constexpr Nanos kLatest = Nanos::max();

}  // namespace sim
