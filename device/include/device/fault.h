// What the line or the device does to one answer of a sampling request.
#pragma once

#include <array>
#include <iterator>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/time.h"

namespace device {

// Every kind of fault, once: its name in scenario files and summaries and
// what it does. Everything that lists the kinds is built from this list.
#define BMS_ANSWER_FAULT_KINDS(X)                                                                                      \
    X(None, "none")              /* the answer as it should be */                                                      \
    X(NoAnswer, "no-answer")     /* nothing is sent */                                                                 \
    X(Corrupt, "corrupt")        /* byte at position is XORed with mask */                                             \
    X(Drop, "drop")              /* byte at position is lost */                                                        \
    X(Truncate, "truncate")      /* only the first length bytes are sent */                                            \
    X(Late, "late")              /* sent delay after the usual time */                                                 \
    X(Noise, "noise")            /* bytes are sent just before the answer */                                           \
    X(LengthCode, "length-code") /* byte 0 replaced by value; check bytes redone if fixCheck */

enum class FaultKind : std::uint8_t {
#define BMS_FAULT_ENUM(kind, name) kind,
    BMS_ANSWER_FAULT_KINDS(BMS_FAULT_ENUM)
#undef BMS_FAULT_ENUM
};

inline constexpr std::string_view kFaultNames[] = {
#define BMS_FAULT_NAME(kind, name) name,
    BMS_ANSWER_FAULT_KINDS(BMS_FAULT_NAME)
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

struct AnswerFault {
    using Kind = FaultKind;
    Kind kind = Kind::None;
    std::size_t position = 0;
    std::uint8_t mask = 0xFF;
    std::size_t length = 0;
    sim::Nanos delay = 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t value = 0;
    bool fixCheck = false;
};

}  // namespace device
