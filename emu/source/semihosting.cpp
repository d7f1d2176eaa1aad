// SPDX-License-Identifier: Apache-2.0
#include "emu/semihosting.h"

#include <algorithm>
#include <stdexcept>

#include "emu/elf_image.h"

namespace emu {

namespace {

// Answers the program's semihosting calls, of which it supports console output and the opening and
// closing of the console. isCall recognises the call instruction just behind the PC, and call
// carries out the operation. Arguments are read from guest memory, mostly through param; memory
// that cannot be read raises BadCall, which call catches and returns as a failed outcome with the
// message.
constexpr std::uint32_t kSvcArm = 0x123456;
constexpr std::uint16_t kSvcThumb = 0xDF00U | 0xABU;
constexpr std::uint32_t kOpenModeWriteFirst = 4;  // "w", "wb", "w+", "w+b"
constexpr std::uint32_t kOpenModeWriteLast = 7;
constexpr std::uint32_t kMaxName = 256;
constexpr std::uint32_t kMaxConsoleWrite = 64 * 1024;

// A problem with the call's memory; reported as the call's fault.
struct BadCall : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

bool Semihosting::isCall(std::uint32_t pcAfter, bool thumb) const
{
    if (thumb) {
        return memory_.halfword(pcAfter - 2) == std::optional<std::uint16_t>(kSvcThumb);
    }
    auto w = memory_.word(pcAfter - 4);
    // The condition field is masked off, so a conditional call is recognised as well: 0xEF123456
    // becomes 0x0F123456.
    return w && (*w & 0x0FFFFFFFU) == (0x0F000000U | kSvcArm);
}

std::uint32_t Semihosting::param(std::uint32_t block, std::uint32_t n) const
{
    // Parameters are consecutive words: number 2 of a block at 0x1000 is at 0x1008.
    auto w = (block & 3U) == 0 ? memory_.word(block + 4 * n) : std::nullopt;
    if (!w) {
        throw BadCall("the semihosting parameter block at " + hex32(block) + " is outside memory");
    }
    return *w;
}

Semihosting::Outcome Semihosting::call(std::uint32_t op, std::uint32_t arg)
{
    // Told before the operation is looked at, so it also hears of calls that then fail.
    if (onCall) {
        onCall(op, arg);
    }
    try {
        switch (op) {
        case kSysOpen: {
            // The block holds the name's address, the mode and the name's length, in that order.
            // The cap bounds the copy, and a name cut by it cannot equal the console's.
            auto name = memory_.bytes(param(arg, 0), std::min(param(arg, 2), kMaxName));
            std::uint32_t mode = param(arg, 1);
            bool console = name && *name == ":tt" && mode >= kOpenModeWriteFirst && mode <= kOpenModeWriteLast;
            // Opening anything else is a handled call that returns -1 to the program, not a fault
            // of the run.
            return {true, console ? kConsoleHandle : -1, ""};
        }
        case kSysClose:
            return {true, static_cast<std::int32_t>(param(arg, 0)) == kConsoleHandle ? 0 : -1, ""};
        case kSysWritec: {
            auto c = memory_.bytes(arg, 1);
            if (!c) {
                throw BadCall("SYS_WRITEC of a character outside memory at " + hex32(arg));
            }
            console_(*c);
            return {true, 0, ""};
        }
        case kSysWrite0: {
            std::string text;
            for (std::uint32_t a = arg;; a++) {
                auto c = memory_.bytes(a, 1);
                // The string carries no length, so this bounds the search for its end: 65536
                // characters still pass. The console gets the text only once the end is found, so
                // a failed call prints nothing.
                if (!c || text.size() > kMaxConsoleWrite) {
                    throw BadCall("SYS_WRITE0 of a string that does not end in memory, from " + hex32(arg));
                }
                if ((*c)[0] == '\0') {
                    break;
                }
                text += *c;
            }
            console_(text);
            return {true, 0, ""};
        }
        case kSysWrite: {
            std::uint32_t handle = param(arg, 0);
            std::uint32_t length = param(arg, 2);
            if (static_cast<std::int32_t>(handle) != kConsoleHandle) {
                return {true, static_cast<std::int32_t>(length), ""};  // nothing written
            }
            // The length is checked before any bytes are fetched; one above the limit fails the
            // call just as unreadable memory does.
            auto text = length <= kMaxConsoleWrite ? memory_.bytes(param(arg, 1), length) : std::nullopt;
            if (!text) {
                throw BadCall("SYS_WRITE of " + std::to_string(length) + " bytes from " + hex32(param(arg, 1)) +
                              ", outside memory");
            }
            console_(*text);
            return {true, 0, ""};  // the number of bytes not written
        }
        default:
            return {false, 0, "semihosting operation " + hexShort(op) + " is not supported"};
        }
    } catch (const BadCall &e) {
        return {false, 0, e.what()};
    }
}

}  // namespace emu
