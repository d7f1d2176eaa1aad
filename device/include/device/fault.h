// What the line or the device does to one answer of a sampling request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/time.h"

namespace device {

struct AnswerFault {
    enum class Kind {
        None,        // the answer as it should be
        NoAnswer,    // nothing is sent
        Corrupt,     // byte at position is XORed with mask
        Drop,        // byte at position is lost
        Truncate,    // only the first length bytes are sent
        Late,        // sent delay after the usual time
        Noise,       // bytes are sent just before the answer
        LengthCode,  // byte 0 replaced by value; check bytes redone if fixCheck
    };
    Kind kind = Kind::None;
    std::size_t position = 0;
    std::uint8_t mask = 0xFF;
    std::size_t length = 0;
    sim::Nanos delay = 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t value = 0;
    bool fixCheck = false;
};

// Kinds run from None to LengthCode, the last one.
constexpr std::size_t kFaultKindCount = static_cast<std::size_t>(AnswerFault::Kind::LengthCode) + 1;

const char *faultName(AnswerFault::Kind kind);
// The kind with that name; nullopt for a name that is none of them.
std::optional<AnswerFault::Kind> faultKindNamed(const std::string &name);

}  // namespace device
