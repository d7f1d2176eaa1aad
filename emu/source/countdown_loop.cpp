// SPDX-License-Identifier: Apache-2.0
#include "emu/countdown_loop.h"

#include <vector>

#include "emu/arm_decode.h"
#include "emu/cycle_model.h"

namespace emu {

namespace {

// Recognises a delay loop that loads a count from memory, stores it back less one, and repeats
// while the loaded count was not zero. findCountdownLoop decodes the whole routine, tries each
// backward branch as the end of a loop, and has matches check the instructions between. The first
// match is returned with its bounds and the cost of a pass. An accepted body has no other effects,
// which is what allows its passes to be added up instead of run.
constexpr int kCondNe = 1;

struct Decoded {
    std::uint32_t address;
    SimpleOp op;
};

// Checks that body (the closing branch last) is a countdown loop; fills in
// the base register and offset.
bool matches(const std::vector<Decoded> &body, CountdownLoop &loop)
{
    using Kind = SimpleOp::Kind;
    std::uint32_t written = 0;  // registers written so far in the pass
    int loaded = -1;
    int decremented = -1;
    bool stored = false;
    bool flagsFromCompare = false;
    auto isWritten = [&](int r) { return r >= 0 && (written >> r & 1U) != 0; };
    for (std::size_t i = 0; i + 1 < body.size(); i++) {
        const SimpleOp &op = body[i].op;
        switch (op.kind) {
        case Kind::LoadWord:
            // One load only, through a base the pass has not changed. The base must also survive
            // the load, or the store and the next pass would use another address.
            if (loaded >= 0 || isWritten(op.rn) || op.rt == op.rn || op.rt == 15) {
                return false;
            }
            loop.baseRegister = op.rn;
            loop.offset = op.offset;
            loaded = op.rt;
            written |= 1U << op.rt;
            break;
        case Kind::SubImm:
            if (op.rn != loaded || op.imm != 1 || decremented >= 0 || op.rt == loop.baseRegister || op.rt == 15) {
                return false;
            }
            decremented = op.rt;
            written |= 1U << op.rt;
            // A SUBS after the compare overwrites its flags, so the branch would no longer test
            // the loaded count; one before the compare does no harm.
            flagsFromCompare = flagsFromCompare && !op.setsFlags;
            break;
        case Kind::StoreWord:
            // The decremented value must go back to the very word it was loaded from.
            if (stored || decremented < 0 || op.rt != decremented || op.rn != loop.baseRegister ||
                op.offset != loop.offset) {
                return false;
            }
            stored = true;
            break;
        case Kind::CmpImm:
            if (op.rn != loaded || op.imm != 0) {
                return false;
            }
            flagsFromCompare = true;
            break;
        default:
            return false;
        }
        // SUB r3, r3, #1 is refused here, while SUB r2, r3, #1 passes.
        if (loaded >= 0 && decremented == loaded) {
            return false;  // the loaded count must stay for the compare
        }
    }
    const SimpleOp &branch = body.back().op;
    return stored && flagsFromCompare && branch.kind == Kind::BranchCond && branch.cond == kCondNe;
}

}  // namespace

std::optional<CountdownLoop> findCountdownLoop(std::uint32_t start, std::uint32_t size, bool thumb,
                                               const CodeFetch &fetch, const InsnCycles &cycles,
                                               const CycleModel &model)
{
    std::vector<Decoded> code;
    for (std::uint32_t a = start; a < start + size;) {
        auto op = decodeSimpleAt(a, thumb, fetch);
        // One unreadable address gives up the whole routine, not just the loop around it.
        if (!op) {
            return std::nullopt;
        }
        code.push_back(Decoded{a, *op});
        a += op->length;
    }
    for (std::size_t i = 0; i < code.size(); i++) {
        const SimpleOp &op = code[i].op;
        // Only branches strictly backwards and within the routine can close a loop; a branch to
        // itself is not one.
        if (op.kind != SimpleOp::Kind::BranchCond || op.target >= code[i].address || op.target < start) {
            continue;
        }
        std::size_t first = i;
        // Stops at the last instruction at or before the target.
        while (first > 0 && code[first].address > op.target) {
            first--;
        }
        if (code[first].address != op.target) {
            continue;  // the branch lands inside an instruction
        }
        std::vector<Decoded> body(code.begin() + static_cast<std::ptrdiff_t>(first),
                                  code.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        CountdownLoop loop;
        if (!matches(body, loop)) {
            continue;
        }
        loop.head = op.target;
        loop.exit = code[i].address + code[i].op.length;
        loop.thumb = thumb;
        // The body's sum below includes the closing branch itself; this is the extra cost of
        // taking it.
        loop.cyclesPerPass = model.takenBranch();
        for (const Decoded &d : body) {
            loop.cyclesPerPass += cycles(d.address);
        }
        return loop;
    }
    return std::nullopt;
}

}  // namespace emu
