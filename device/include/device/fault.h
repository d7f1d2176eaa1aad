// SPDX-License-Identifier: Apache-2.0
// The faults of a pass: what the line or the device does to the answer of a
// sampling request, and what reaches the device itself (a command frame
// damaged on its way, a reset, a wake pulse it misses, a shutdown it does
// not leave).
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/time.h"

namespace device {

// Every kind of fault, once: its name in scenario files and summaries and
// what it does. Everything that lists the kinds is built from this list.
#define BMS_FAULT_KINDS(X)                                                                                             \
    X(None, "none")                      /* the answer as it should be */                                              \
    X(NoAnswer, "no-answer")             /* nothing is sent */                                                         \
    X(Corrupt, "corrupt")                /* byte at position is XORed with mask */                                     \
    X(Drop, "drop")                      /* byte at position is lost */                                                \
    X(Truncate, "truncate")              /* only the first length bytes are sent */                                    \
    X(Late, "late")                      /* sent delay after the usual time */                                         \
    X(Noise, "noise")                    /* bytes are sent just before the answer */                                   \
    X(LengthCode, "length-code")         /* byte 0 replaced by value; check bytes redone if fixCheck */                \
    X(CommandCorrupt, "command-corrupt") /* byte position of command frame `frame` XORed with mask */                  \
    X(BrownOut, "brown-out")             /* the device resets as it takes the request, and sleeps */                   \
    X(LostWake, "lost-wake")             /* the device misses wake pulse `wake` */                                     \
    X(StuckShutdown, "stuck-shutdown")   /* the device shuts down as it takes the request, and stays asleep */

enum class FaultKind : std::uint8_t {
#define BMS_FAULT_ENUM(kind, name) kind,
    BMS_FAULT_KINDS(BMS_FAULT_ENUM)
#undef BMS_FAULT_ENUM
};

inline constexpr std::string_view kFaultNames[] = {
#define BMS_FAULT_NAME(kind, name) name,
    BMS_FAULT_KINDS(BMS_FAULT_NAME)
#undef BMS_FAULT_NAME
};

// The number of kinds: the size of any table indexed by kind.
inline constexpr std::size_t kFaultKindCount = std::size(kFaultNames);

inline constexpr std::size_t index(FaultKind kind) { return static_cast<std::size_t>(kind); }
inline constexpr FaultKind faultKind(std::size_t index) { return static_cast<FaultKind>(index); }
inline constexpr std::string_view faultName(FaultKind kind) { return kFaultNames[index(kind)]; }
std::optional<FaultKind> faultKindNamed(std::string_view name);

// A table with one entry per kind of fault.
template <class T> using PerFaultKind = std::array<T, kFaultKindCount>;

// Where a kind acts. The answer's faults damage or delay the answer of the
// pass's sampling request; the device's own faults act on the device: a
// damaged command frame and a lost wake pulse before the pass's sampling
// request reaches it (on the frames and wake pulses of the pass), a
// brown-out and a stuck shutdown as the device takes that request.
inline constexpr bool isAnswerFault(FaultKind kind) { return kind <= FaultKind::LengthCode; }
inline constexpr bool actsBeforeRequest(FaultKind kind)
{
    return kind == FaultKind::CommandCorrupt || kind == FaultKind::LostWake;
}
inline constexpr bool actsAtRequest(FaultKind kind)
{
    return kind == FaultKind::BrownOut || kind == FaultKind::StuckShutdown;
}

// One pass's fault (the name is the answer's, whose faults came first).
struct AnswerFault {
    using Kind = FaultKind;
    Kind kind = Kind::None;
    std::size_t position = 0;
    std::uint8_t mask = 0xFF;
    std::size_t length = 0;
    sim::Nanos delay{};
    std::vector<std::uint8_t> bytes;
    std::uint8_t value = 0;
    bool fixCheck = false;
    // command-corrupt: the frame, counted from 1 among the command frames
    // of the pass (position and mask above say which byte and how).
    std::size_t frame = 0;
    // lost-wake: the wake pulse, counted from 1 among the rising edges of
    // the wake line in the pass.
    std::size_t wake = 0;
};

}  // namespace device
