// SPDX-License-Identifier: Apache-2.0
// Probes: the calls of chosen functions, with the cycle counts at their
// first instruction and at the instruction each call returns to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/cycle_model.h"

namespace emu {

struct Call {
    Cycles entry;
    Cycles exit;  // 0 while the call has not returned
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
};

class Probes {
public:
    // An address no instruction is at (odd).
    static constexpr std::uint32_t kNone = 1;

    // Index of the probe on a function, added if new.
    std::size_t add(const std::string &function);
    const std::vector<Call> &calls(const std::string &function) const;

    // Probe n's function was entered, with these registers.
    void entered(std::size_t probe, Cycles now, std::uint32_t r0, std::uint32_t r1, std::uint32_t lr, std::uint32_t sp);
    // The core reached returnAddress(); a call ends there when the stack is
    // back where it was at its entry (not the same address deeper in, or in
    // an interrupt).
    void reached(Cycles now, std::uint32_t sp);
    // The return address of the innermost call in flight, kNone without.
    std::uint32_t returnAddress() const { return returnAddress_; }

private:
    struct Probe {
        std::string name;
        std::vector<Call> calls;
    };
    struct InFlight {
        std::size_t probe;
        std::size_t call;
        std::uint32_t returnAddress;
        std::uint32_t sp;
    };
    std::vector<Probe> probes_;
    std::vector<InFlight> inFlight_;
    std::uint32_t returnAddress_ = kNone;
};

}  // namespace emu
