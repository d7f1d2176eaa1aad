// SPDX-License-Identifier: Apache-2.0
// The judges of the firmware's response wait shared by the soak and the
// fuzz target, worked out from what the board's bus reports rather than
// from the firmware: its time limit, which bytes it had to store, how it
// had to end and what the frame it took had to return.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/time.h"
#include "test_reference.h"

namespace test_support {

// The time limit's compare step and the timer's count period (5 MHz).
constexpr std::uint32_t kCompareStep = 50000;
constexpr sim::Nanos kCountPeriod = sim::Nanos{200};

// The wait's time limit for a compare value: the counter starts from 0 and
// the 32-bit compare wraps, so 0 means a full 2^32 counts.
constexpr sim::Nanos waitLimit(std::uint32_t compare)
{
    return (compare != 0 ? std::uint64_t{compare} : std::uint64_t{1} << 32) * kCountPeriod;
}

// A byte that reached the serial module while a wait may have been armed,
// and whether the serial interrupt stored it.
struct Arrival {
    sim::Nanos time;
    std::uint8_t byte;
    bool stored;
};

struct WaitVerdict {
    bool complete = false;
    sim::Nanos end{};                // when the last awaited byte came, or the time limit
    std::vector<std::size_t> taken;  // indices of the stored arrivals
    std::vector<std::uint8_t> rx;    // their bytes
    std::size_t edgeArrivals = 0;    // arrivals at the very instant of arming or limit
};

// Called with a description of what the wait did wrong.
using Finding = std::function<void(const std::string &)>;

// Judges arrivals for a reception of awaited bytes armed at armTime with
// the given compare value. An arrival exactly at the arming or at the limit
// may go either way (the models order events of one instant by when they
// were scheduled); every other one must be stored exactly when it fell
// inside the wait and the wait still needed bytes.
inline WaitVerdict judgeWait(const std::vector<Arrival> &arrivals, std::size_t first, std::size_t last,
                             sim::Nanos armTime, std::size_t awaited, std::uint32_t compare, const Finding &finding)
{
    sim::Nanos deadline = armTime + waitLimit(compare);
    WaitVerdict v;
    for (std::size_t i = first; i < last; i++) {
        const Arrival &a = arrivals[i];
        bool full = v.rx.size() >= awaited;
        bool inside = a.time > armTime && a.time < deadline;
        bool edge = a.time == armTime || a.time == deadline;
        v.edgeArrivals += edge && !full ? 1 : 0;
        if (a.stored && (full || (!inside && !edge))) {
            finding("byte " + std::to_string(i) + " (at " + std::to_string(a.time.count()) +
                    " ns) stored outside the wait armed at " + std::to_string(armTime.count()) + " ns for " +
                    std::to_string(awaited) + " bytes with limit " + std::to_string(deadline.count()) + " ns (" +
                    std::to_string(v.rx.size()) + " stored before)");
        }
        if (!a.stored && inside && !full) {
            finding("byte " + std::to_string(i) + " (at " + std::to_string(a.time.count()) +
                    " ns) arrived inside the wait armed at " + std::to_string(armTime.count()) +
                    " ns but was not stored");
        }
        if (a.stored) {
            v.taken.push_back(i);
            v.rx.push_back(a.byte);
            v.end = a.time;
        }
    }
    v.complete = awaited > 0 && v.rx.size() == awaited;
    if (!v.complete) {
        v.end = deadline;
    }
    return v;
}

// What the wait must return for the bytes of a complete reception of
// awaited bytes: the data length (code + 1) when the length code fits and
// the check bytes match, otherwise -1.
inline int frameResult(const std::vector<std::uint8_t> &rx, std::size_t awaited)
{
    std::size_t code = rx[0];
    if (code + 4 > awaited) {
        return -1;
    }
    std::uint16_t want = ref::crc16(rx.data(), code + 2);
    std::uint16_t got = static_cast<std::uint16_t>(rx[code + 2] | (rx[code + 3] << 8));
    return want == got ? static_cast<int>(code) + 1 : -1;
}

}  // namespace test_support
