// SPDX-License-Identifier: Apache-2.0
// The run loop's view of each instruction: its cost under the cycle model
// and the flags that send it down the run loop's slow path. Flash is
// decoded once per halfword, on first use, and again after code there is
// written; code elsewhere (RAM) may change at any time and is decoded
// every time it runs.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "emu/cycle_model.h"
#include "emu/guest_memory.h"
#include "emu/memory_map.h"

namespace emu {

class DecodeCache {
public:
    struct Slot {
        std::uint8_t cycles = 0;  // 0: not decoded yet
        std::uint8_t flags = 0;
    };
    // An address the run loop must look at before it runs (a mark of the
    // machine: a breakpoint, a busy wait's head, a probed entry ...).
    static constexpr std::uint8_t kMarked = 1U << 0;
    // An unconditional branch to itself.
    static constexpr std::uint8_t kSelfBranch = 1U << 1;
    static constexpr std::uint8_t kSlow = kMarked | kSelfBranch;
    // An IT instruction: the length of its block, in bits 4-6.
    static constexpr unsigned kItShift = 4;
    static constexpr std::uint8_t kItMask = 7U << kItShift;

    // The flash slots and which of them are no longer blank, for another
    // cache to take over (Machine::Parts): it blanks only those, instead of
    // allocating and filling a slot for every halfword of flash again.
    struct Slots {
        std::vector<Slot> slots;
        std::vector<std::uint32_t> used;  // indices; a slot may be listed more than once
    };
    // Every slot blank; on earlier's slots when it has them.
    explicit DecodeCache(const GuestMemory &memory, const CycleModel &model, Slots earlier = {});
    // Hands the slots on; the cache is empty after.
    Slots release();

    // The slot of the instruction of size bytes at address. thumb() is
    // asked for the core's state only when the instruction is decoded.
    template <class ThumbState> Slot at(std::uint32_t address, std::uint32_t size, ThumbState thumb)
    {
        if (inFlash(address, size)) {
            Slot &s = flashSlot(address);
            if (s.cycles == 0) {
                decodeInto(s, address, size == 2 || thumb());
            }
            return s;
        }
        Slot s = decode(address, size == 2 || thumb());
        if (ramMarked_.count(address) != 0) {
            s.flags |= kMarked;
        }
        return s;
    }
    // The cost of the flash instruction at address in the given state.
    Cycles flashCycles(std::uint32_t address, bool thumb);

    // Sends the instruction at address down the slow path, or no longer.
    void setMarked(std::uint32_t address, bool marked);
    // The flash halfwords [address, address + length) hold new code: they
    // are decoded again when next run.
    void flashWritten(std::uint32_t address, std::uint32_t length);

private:
    // The flags decoding gives; kMarked is the machine's.
    static constexpr std::uint8_t kDecoded = kSelfBranch | kItMask;

    Slot decode(std::uint32_t address, bool thumb) const;
    // Decodes the flash instruction at address into its slot s; the old
    // instruction's decoded flags go, a mark stays.
    void decodeInto(Slot &s, std::uint32_t address, bool thumb);
    Slot &flashSlot(std::uint32_t address) { return slots_[(address - kFlashBase) / 2]; }
    // Notes a blank slot that is about to change.
    void use(const Slot &s)
    {
        if (s.cycles == 0 && s.flags == 0) {
            used_.push_back(static_cast<std::uint32_t>(&s - slots_.data()));
        }
    }

    const GuestMemory &memory_;
    const CycleModel &model_;
    std::vector<Slot> slots_;                      // one per halfword of flash
    std::vector<std::uint32_t> used_;              // the slots not blank (use)
    std::unordered_set<std::uint32_t> ramMarked_;  // marked addresses outside flash
};

}  // namespace emu
