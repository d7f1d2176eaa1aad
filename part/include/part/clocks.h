// SPDX-License-Identifier: Apache-2.0
// The part's clocks as the board runs them: a 16 MHz crystal, the PLL at
// 80 MHz driving the core (GCLK) and the peripherals (VCLK), and the timer
// clock (RTICLK) at VCLK / 2. The kit sets them up so (systemInit); the
// emulated board checks that the image's register writes give these
// rates, and both runners keep time by them.
#pragma once

#include <cstdint>
#include <numeric>

namespace part::clocks {

constexpr std::uint64_t kOscillatorHz = 16'000'000;
constexpr std::uint64_t kCoreHz = 80'000'000;
constexpr std::uint64_t kVclkHz = kCoreHz;
constexpr std::uint64_t kTimerHz = kVclkHz / 2;

constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

// The period of a clock in nanoseconds as an exact fraction num / den.
struct Period {
    std::uint64_t num;
    std::uint64_t den;
};
constexpr Period periodOf(std::uint64_t hz)
{
    std::uint64_t g = std::gcd(kNsPerSecond, hz);
    return Period{kNsPerSecond / g, hz / g};
}

constexpr Period kCorePeriod = periodOf(kCoreHz);    // 12.5 ns
constexpr Period kVclkPeriod = periodOf(kVclkHz);    // 12.5 ns
constexpr Period kTimerPeriod = periodOf(kTimerHz);  // 25 ns

static_assert(kCorePeriod.num == 25 && kCorePeriod.den == 2);
static_assert(kTimerPeriod.den == 1, "the board's time in whole nanoseconds per timer tick");

}  // namespace part::clocks
