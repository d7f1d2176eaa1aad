// SPDX-License-Identifier: Apache-2.0
// ARM semihosting, as far as a program's console needs it: SYS_OPEN of
// ":tt", SYS_CLOSE, SYS_WRITEC, SYS_WRITE0 and SYS_WRITE. The call is
// `svc 0x123456` (ARM) or `svc 0xAB` (Thumb); the operation is in r0, the
// address of its parameter block of big-endian words in r1, the result
// goes back in r0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "emu/guest_memory.h"

namespace emu {

class Semihosting {
public:
    using Console = std::function<void(const std::string &text)>;

    static constexpr std::uint32_t kSysOpen = 0x01;
    static constexpr std::uint32_t kSysClose = 0x02;
    static constexpr std::uint32_t kSysWritec = 0x03;
    static constexpr std::uint32_t kSysWrite0 = 0x04;
    static constexpr std::uint32_t kSysWrite = 0x05;
    static constexpr std::int32_t kConsoleHandle = 1;

    Semihosting(const GuestMemory &memory, Console console) : memory_(memory), console_(std::move(console)) {}

    // Whether the SVC that the core just took, with PC past it, is a
    // semihosting call.
    bool isCall(std::uint32_t pcAfter, bool thumb) const;

    struct Outcome {
        bool ok;
        std::int32_t result;  // for r0, when ok
        std::string problem;  // otherwise: one line, without the PC
    };
    // Performs operation op with r1 = arg.
    Outcome call(std::uint32_t op, std::uint32_t arg);

    // Sees every call before it is performed (op, r1).
    std::function<void(std::uint32_t op, std::uint32_t arg)> onCall;

private:
    std::uint32_t param(std::uint32_t block, std::uint32_t n) const;

    const GuestMemory &memory_;
    Console console_;
};

}  // namespace emu
