// SPDX-License-Identifier: Apache-2.0
#include "emu/decode_cache.h"

#include "emu/arm_decode.h"

namespace emu {

// Keeps the cycle cost and flags of each flash halfword, decoded on first use; a cost of 0 means
// not yet decoded. release hands the large slot array to a later cache, whose constructor clears
// only the slots listed as used rather than the whole array. Marks share the flags with decoded
// data in flash, and sit in a separate set for other addresses.
DecodeCache::DecodeCache(const GuestMemory &memory, const CycleModel &model, Slots earlier)
    : memory_(memory),
      model_(model)
{
    if (earlier.slots.size() == kFlashSize / 2) {
        for (std::uint32_t i : earlier.used) {
            earlier.slots[i] = Slot{};
        }
        slots_ = std::move(earlier.slots);
        used_ = std::move(earlier.used);
        used_.clear();
    } else {
        slots_.assign(kFlashSize / 2, Slot{});
    }
}

DecodeCache::Slots DecodeCache::release()
{
    Slots s{std::move(slots_), std::move(used_)};
    slots_.clear();
    used_.clear();
    ramMarked_.clear();
    return s;
}

DecodeCache::Slot DecodeCache::decode(std::uint32_t address, bool thumb) const
{
    InsnClass c;
    if (thumb) {
        // An unreadable halfword is decoded as 0.
        std::uint16_t first = memory_.halfword(address).value_or(0);
        c = classifyThumb(first, isThumb32(first) ? memory_.halfword(address + 2).value_or(0) : 0);
    } else if (auto code = memory_.word(address)) {
        c = classifyArm(*code);
    }
    Slot s;
    s.cycles = static_cast<std::uint8_t>(model_.instruction(c).count());
    s.flags = static_cast<std::uint8_t>((c.itLength << kItShift) | (c.selfBranch ? kSelfBranch : 0));
    return s;
}

void DecodeCache::decodeInto(Slot &s, std::uint32_t address, bool thumb)
{
    use(s);
    Slot d = decode(address, thumb);
    s.cycles = d.cycles;
    // Replaces only the decoded bits, so a mark set before the first decode survives it.
    s.flags = static_cast<std::uint8_t>((s.flags & ~kDecoded) | d.flags);
}

Cycles DecodeCache::flashCycles(std::uint32_t address, bool thumb)
{
    Slot &s = flashSlot(address);
    if (s.cycles == 0) {
        decodeInto(s, address, thumb);
    }
    return Cycles{s.cycles};
}

void DecodeCache::setMarked(std::uint32_t address, bool marked)
{
    if (inFlash(address, 2)) {
        Slot &s = flashSlot(address);
        use(s);
        s.flags = marked ? static_cast<std::uint8_t>(s.flags | kMarked) : static_cast<std::uint8_t>(s.flags & ~kMarked);
    } else if (marked) {
        ramMarked_.insert(address);
    } else {
        ramMarked_.erase(address);
    }
}

void DecodeCache::flashWritten(std::uint32_t address, std::uint32_t length)
{
    // An odd start is rounded down to its slot: one byte written at offset 0x101 resets the slot
    // at 0x100.
    for (std::uint32_t a = address & ~1U; a < address + length; a += 2) {
        // Zero cost forces a new decode at the next flashCycles; the flags stay, and with them the
        // mark.
        flashSlot(a).cycles = 0;
    }
}

}  // namespace emu
