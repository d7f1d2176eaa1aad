// SPDX-License-Identifier: Apache-2.0
#include "emu/probes.h"

namespace emu {

// Records the calls of probed functions with their entry and exit cycles. entered pushes a call in
// flight and makes its return address the one to look for; reached closes the innermost call and
// goes back to the address of the one below.
std::size_t Probes::add(const std::string &function)
{
    for (std::size_t i = 0; i < probes_.size(); i++) {
        if (probes_[i].name == function) {
            return i;
        }
    }
    probes_.push_back(Probe{function, {}});
    return probes_.size() - 1;
}

const std::vector<Call> &Probes::calls(const std::string &function) const
{
    for (const Probe &p : probes_) {
        if (p.name == function) {
            return p.calls;
        }
    }
    static const std::vector<Call> none;
    return none;
}

void Probes::entered(std::size_t probe, Cycles now, std::uint32_t r0, std::uint32_t r1, std::uint32_t lr,
                     std::uint32_t sp)
{
    Probe &p = probes_[probe];
    p.calls.push_back(Call{now, Cycles{}, r0, r1});
    // Bit 0 of LR is the Thumb state, not part of the address.
    std::uint32_t ret = lr & ~1U;
    inFlight_.push_back(InFlight{probe, p.calls.size() - 1, ret, sp});
    returnAddress_ = ret;
}

void Probes::reached(Cycles now, std::uint32_t sp)
{
    // Recursion can reach the same address deeper in the stack; only the stack pointer saved at
    // entry marks this call's return.
    if (inFlight_.empty() || sp != inFlight_.back().sp) {
        return;
    }
    const InFlight &f = inFlight_.back();
    // f refers into inFlight_, so the exit is stored before the pop.
    probes_[f.probe].calls[f.call].exit = now;
    inFlight_.pop_back();
    returnAddress_ = inFlight_.empty() ? kNone : inFlight_.back().returnAddress;
}

}  // namespace emu
