// SPDX-License-Identifier: Apache-2.0
// The run's faults (emu/machine.h): the first one ends the run. The
// parking loops the image's exception vectors lead to are found here, and
// every fault's text is made here: a parked exception, an invalid access,
// an instruction the engine cannot run.
#include <unicorn/unicorn.h>

#include <array>

#include "emu/arm_decode.h"
#include "emu/machine.h"
#include "exception_vectors.h"

namespace emu {

namespace {

// The exceptions whose vectors usually lead to a parking loop.
struct VectorInfo {
    std::uint32_t vector;
    const char *name;
};
// The position in this table is the number markParkingLoops() stores in a mark and faultParked()
// looks up again, so both must use the same order.
constexpr std::array<VectorInfo, 6> kParkableVectors{{
    {0x04, "undefined-instruction"},
    {vectors::kSvc, "supervisor-call"},
    {0x0C, "prefetch-abort"},
    {0x10, "data-abort"},
    {0x14, "reserved-vector"},
    {vectors::kFiq, "FIQ"},
}};

// A branch to itself, in ARM state.
constexpr std::uint32_t kArmSelfBranch = 0xEAFFFFFEU;

}  // namespace

// Keeps the first message, since later ones may only follow from it, and asks the engine to stop.
// stopping_ tells the other handlers that the run is over.
void Machine::fault(const std::string &message)
{
    if (!fault_) {
        fault_ = message;
    }
    stopping_ = true;
    uc_emu_stop(engine_->get());
}

void Machine::accessFault(const std::string &message) { fault(message + " (PC " + where(pc_) + ")"); }

// Follows one branch from a vector and marks where it ends if that is a branch to itself. With
// 0xEA00003A at 0x10 the target is 0x10 + 8 + 0x3A * 4 = 0x100; if 0x100 holds the self-branch, it
// is marked with 3, the place of the data abort.
void Machine::markParkingLoops()
{
    for (std::size_t i = 0; i < kParkableVectors.size(); i++) {
        std::uint32_t vector = kParkableVectors[i].vector;
        auto w = memory_->word(vector);
        if (!w) {
            continue;
        }
        // If the vector holds no simple branch, its own word is tested below.
        std::uint32_t target = vector;
        if (SimpleOp op = decodeSimpleArm(vector, *w); op.kind == SimpleOp::Kind::Branch) {
            target = op.target;
        }
        if (memory_->word(target) == std::optional<std::uint32_t>(kArmSelfBranch)) {
            mark(target).parkingLoop = static_cast<int>(i);
        }
    }
}

// Makes the text for a core that reached a marked loop. It says "taken at" when the recorded
// exception matches the vector and the last instruction was still in the vector table; otherwise
// it can only say from where the loop was reached.
void Machine::faultParked(int which, std::uint32_t address)
{
    const VectorInfo &v = kParkableVectors[static_cast<std::size_t>(which)];
    std::string text = std::string(v.name) + " exception: the image parked in " + where(address);
    bool taken = lastException_ && ((lastException_->first == Exception::Svc && v.vector == vectors::kSvc) ||
                                    (lastException_->first == Exception::Fiq && v.vector == vectors::kFiq));
    if (taken && pc_ < vectors::kTableEnd) {
        text += ", taken at PC " + where(lastException_->second);
    } else {
        // When the last instruction was a vector's branch, the one before it is the useful
        // address. PC 0 is excepted and reported as it is.
        std::uint32_t from = pc_ < vectors::kTableEnd && pc_ != 0 ? prevPc_ : pc_;
        text += ", reached from PC " + where(from);
    }
    fault(text);
}

// Builds the result for an engine error without touching the run's state. An invalid instruction
// is shown with its bits: a halfword in Thumb state, a word in ARM state, or no bits if at lies
// outside memory.
RunResult Machine::engineStopped(int error, std::uint32_t at, bool thumb) const
{
    if (error == UC_ERR_INSN_INVALID) {
        std::string bits;
        if (auto h = memory_->halfword(at); thumb && h) {
            bits = hexShort(*h);
        } else if (auto w = memory_->word(at); !thumb && w) {
            bits = hex32(*w);
        }
        return {RunResult::Reason::Fault, std::string("invalid instruction ") + (bits.empty() ? "" : bits + " ") +
                                              "at PC " + where(at) + (thumb ? " (Thumb)" : " (ARM)")};
    }
    return {RunResult::Reason::Fault, std::string(uc_strerror(static_cast<uc_err>(error))) + " at PC " + where(at)};
}

// Words the fault by the kind of access. The false it returns tells Unicorn that the access was
// not repaired, so emulation ends.
bool Machine::onInvalidAccess(int type, std::uint64_t address, int size)
{
    auto a = static_cast<std::uint32_t>(address);
    std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
        fault("unmapped read of " + bytes + " at " + hex32(a) + " (PC " + where(pc_) + ")");
        break;
    case UC_MEM_WRITE_UNMAPPED:
        fault("unmapped write of " + bytes + " at " + hex32(a) + " (PC " + where(pc_) + ")");
        break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
        // Here pc_ is the instruction that led to the bad address, as nothing has run at the
        // address itself.
        fault("execution at " + hex32(a) + ", where there is no code memory (reached from PC " + where(pc_) + ")");
        break;
    case UC_MEM_WRITE_PROT:
        fault("write of " + bytes + " to flash at " + hex32(a) + " (PC " + where(pc_) + ")");
        break;
    default:
        fault("invalid access of " + bytes + " at " + hex32(a) + " (PC " + where(pc_) + ")");
        break;
    }
    return false;
}

}  // namespace emu
