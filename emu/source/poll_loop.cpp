// SPDX-License-Identifier: Apache-2.0
#include "emu/poll_loop.h"

namespace emu {

namespace {

using Kind = SimpleOp::Kind;

// Finds short polling loops in a routine and works out what their next pass will cost.
// findPollLoops scans for backward branches and hands each new target to findPollLoop, which walks
// the paths from there and accepts the head only if exactly one path returns to it and wellFormed
// agrees. nextPassCycles later replays that path on the current registers and memory. It gives the
// cost if the core would go round the same way again, and nothing if a load cannot be read or a
// branch would leave the path.
constexpr std::uint32_t kFlagN = 8;
constexpr std::uint32_t kFlagZ = 4;
constexpr std::uint32_t kFlagC = 2;
constexpr std::uint32_t kFlagV = 1;

// The flags a condition code reads.
std::uint32_t flagsRead(int cond)
{
    // Condition codes come in pairs that differ in the low bit and test the same flags, so the
    // halved code is enough.
    switch (cond >> 1) {
    case 0:
        return kFlagZ;  // EQ, NE
    case 1:
        return kFlagC;  // CS, CC
    case 2:
        return kFlagN;  // MI, PL
    case 3:
        return kFlagV;  // VS, VC
    case 4:
        return kFlagC | kFlagZ;  // HI, LS
    case 5:
        return kFlagN | kFlagV;  // GE, LT
    case 6:
        return kFlagN | kFlagZ | kFlagV;  // GT, LE
    default:
        return 0;
    }
}

bool conditionHolds(int cond, std::uint32_t nzcv)
{
    bool n = (nzcv & kFlagN) != 0;
    bool z = (nzcv & kFlagZ) != 0;
    bool c = (nzcv & kFlagC) != 0;
    bool v = (nzcv & kFlagV) != 0;
    bool result = true;
    switch (cond >> 1) {
    case 0:
        result = z;
        break;
    case 1:
        result = c;
        break;
    case 2:
        result = n;
        break;
    case 3:
        result = v;
        break;
    case 4:
        result = c && !z;
        break;
    case 5:
        result = n == v;
        break;
    case 6:
        result = !z && n == v;
        break;
    default:
        // Codes 14 and 15 return here, before the inversion below, which would turn 15 into a
        // condition that fails.
        return true;
    }
    // The odd code of a pair is the opposite of the even one: LS is 9, so it takes case 4, C set
    // and Z clear, and inverts it.
    return (cond & 1) != 0 ? !result : result;
}

// The registers and flags a path reads before writing them must be only
// those it never writes (the loop's inputs), and its branches must read
// flags the path has set.
bool wellFormed(const std::vector<PollLoop::Step> &path)
{
    // Collected before the check proper, which has to know at a read whether the register is
    // written later in the path.
    std::uint32_t writtenAnywhere = 0;
    for (const auto &s : path) {
        if (s.op.kind == Kind::LoadWord || s.op.kind == Kind::ShiftFlags) {
            writtenAnywhere |= 1U << s.op.rt;
        }
    }
    std::uint32_t written = 0;
    std::uint32_t flags = 0;
    // A register may be read if the path leaves it alone or has already written it in this pass.
    // One that is read first and written later has bits 0 and 1 here and is refused: its value
    // would come from the pass before. The PC is refused too.
    auto readOk = [&](int r) { return r >= 0 && r < 15 && ((written >> r) & 1U) == ((writtenAnywhere >> r) & 1U); };
    for (const auto &s : path) {
        const SimpleOp &op = s.op;
        switch (op.kind) {
        case Kind::LoadWord:
            // A load over its own base is refused even where the base was loaded earlier in the
            // pass.
            if (!readOk(op.rn) || op.rt == 15 || op.rt == op.rn) {
                return false;
            }
            written |= 1U << op.rt;
            break;
        case Kind::CmpImm:
            if (!readOk(op.rn)) {
                return false;
            }
            flags = kFlagN | kFlagZ | kFlagC | kFlagV;
            break;
        case Kind::ShiftFlags:
            if (!readOk(op.rn) || op.rt == 15) {
                return false;
            }
            written |= 1U << op.rt;
            // A shift leaves V alone, so a GE or LT branch is accepted only if a compare came
            // earlier in the path.
            flags |= kFlagN | kFlagZ | kFlagC;
            break;
        case Kind::BranchCond:
            if ((flagsRead(op.cond) & ~flags) != 0) {
                return false;
            }
            break;
        case Kind::BranchZero:
            if (!readOk(op.rn)) {
                return false;
            }
            break;
        case Kind::Branch:
            break;
        default:
            return false;
        }
    }
    return true;
}

}  // namespace

// Walks depth first, with path as the stack of steps taken so far. A head with two ways round is
// refused, because the replay follows a single recorded path and its branch directions.
std::optional<PollLoop> findPollLoop(std::uint32_t head, std::uint32_t start, std::uint32_t end, bool thumb,
                                     const CodeFetch &fetch, const InsnCycles &cycles, const CycleModel &model,
                                     std::size_t maxSteps)
{
    std::vector<std::vector<PollLoop::Step>> found;
    std::vector<PollLoop::Step> path;
    // Every path from the head through the loop's kinds of instruction; a
    // path ends where it leaves them, the routine or the length limit.
    std::function<void(std::uint32_t)> walk = [&](std::uint32_t address) {
        // The walk starts at the head with an empty path, which must not count as a loop. This
        // comes before the limit below, so a loop of exactly maxSteps instructions is still found.
        if (address == head && !path.empty()) {
            found.push_back(path);
            return;
        }
        // The step limit also ends paths that circle without meeting the head again. Once two
        // paths are found the answer is settled and the search stops.
        if (path.size() >= maxSteps || address < start || address >= end || found.size() > 1) {
            return;
        }
        auto op = decodeSimpleAt(address, thumb, fetch);
        if (!op) {
            return;
        }
        std::uint32_t next = address + op->length;
        switch (op->kind) {
        case Kind::LoadWord:
        case Kind::CmpImm:
        case Kind::ShiftFlags:
            path.push_back({address, *op, false});
            walk(next);
            path.pop_back();
            break;
        case Kind::BranchCond:
        case Kind::BranchZero:
            path.push_back({address, *op, true});
            walk(op->target);
            // The walk above has popped all it pushed, so the last step is this branch again, now
            // tried as not taken.
            path.back().taken = false;
            walk(next);
            path.pop_back();
            break;
        case Kind::Branch:
            path.push_back({address, *op, true});
            walk(op->target);
            path.pop_back();
            break;
        default:
            break;
        }
    };
    walk(head);
    if (found.size() != 1 || !wellFormed(found[0])) {
        return std::nullopt;
    }
    PollLoop loop;
    loop.head = head;
    loop.path = found[0];
    for (const auto &s : loop.path) {
        // Waits for peripheral loads are not in this sum: the addresses depend on the registers,
        // so nextPassCycles adds them.
        loop.cyclesPerPass += cycles(s.address);
        if (s.taken) {
            loop.cyclesPerPass += model.takenBranch();
        }
    }
    return loop;
}

std::vector<PollLoop> findPollLoops(std::uint32_t start, std::uint32_t size, bool thumb, const CodeFetch &fetch,
                                    const InsnCycles &cycles, const CycleModel &model)
{
    std::vector<PollLoop> loops;
    std::uint32_t end = start + size;
    for (std::uint32_t a = start; a < end;) {
        auto op = decodeSimpleAt(a, thumb, fetch);
        // Without a decoded length the start of the next instruction is unknown, so the scan ends
        // here and keeps the loops found so far.
        if (!op) {
            break;
        }
        // BranchZero is left out as a closing branch, since Thumb's compare-and-branch only jumps
        // forward; inside a path it is still followed.
        bool branch = op->kind == Kind::BranchCond || op->kind == Kind::Branch;
        if (branch && op->target <= a && op->target >= start) {
            bool known = false;
            for (const PollLoop &l : loops) {
                known = known || l.head == op->target;
            }
            if (!known) {
                if (auto loop = findPollLoop(op->target, start, end, thumb, fetch, cycles, model)) {
                    loops.push_back(*loop);
                }
            }
        }
        a += op->length;
    }
    return loops;
}

// Registers are fetched through reg when first needed, and the path's loads and shifts change only
// the local copy, so the core's own registers stay as they are.
std::optional<Cycles> nextPassCycles(const PollLoop &loop, const RegisterRead &reg, const WordRead &word,
                                     const CycleModel &model)
{
    std::uint32_t regs[15] = {};
    std::uint32_t known = 0;
    auto value = [&](int r) {
        if (((known >> r) & 1U) == 0) {
            regs[r] = reg(r);
            known |= 1U << r;
        }
        return regs[r];
    };
    std::uint32_t nzcv = 0;
    Cycles cost = loop.cyclesPerPass;
    for (const auto &s : loop.path) {
        const SimpleOp &op = s.op;
        switch (op.kind) {
        case Kind::LoadWord: {
            auto w = word(value(op.rn) + static_cast<std::uint32_t>(op.offset));
            if (!w) {
                return std::nullopt;
            }
            regs[op.rt] = w->value;
            known |= 1U << op.rt;
            if (w->peripheral) {
                cost += model.peripheralWait();
            }
            break;
        }
        case Kind::CmpImm: {
            std::uint32_t a = value(op.rn);
            std::uint32_t r = a - op.imm;
            // C means no borrow, and V that the signed result overflowed. Comparing 3 with 5 gives
            // r = 0xFFFFFFFE: N is set, Z, C and V are clear, nzcv is 8, and both NE and LT hold.
            nzcv = ((r >> 31) != 0 ? kFlagN : 0) | (r == 0 ? kFlagZ : 0) | (a >= op.imm ? kFlagC : 0) |
                   ((((a ^ op.imm) & (a ^ r)) >> 31) != 0 ? kFlagV : 0);
            break;
        }
        case Kind::ShiftFlags: {
            std::uint32_t a = value(op.rn);
            std::uint32_t r = a << op.imm;
            // The carry is the last bit shifted out, so imm has to be 1 to 31: with 29, bit 3 of
            // the operand goes to C and bit 2 to N.
            bool carry = ((a >> (32 - op.imm)) & 1U) != 0;
            nzcv = (nzcv & kFlagV) | ((r >> 31) != 0 ? kFlagN : 0) | (r == 0 ? kFlagZ : 0) | (carry ? kFlagC : 0);
            regs[op.rt] = r;
            known |= 1U << op.rt;
            break;
        }
        case Kind::BranchCond:
            if (conditionHolds(op.cond, nzcv) != s.taken) {
                return std::nullopt;
            }
            break;
        case Kind::BranchZero:
            // nonZero turns the test round: a register holding 0 takes the branch when nonZero is
            // false and falls through when it is true.
            if (((value(op.rn) == 0) != op.nonZero) != s.taken) {
                return std::nullopt;
            }
            break;
        default:
            break;
        }
    }
    return cost;
}

}  // namespace emu
