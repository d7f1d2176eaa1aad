// SPDX-License-Identifier: Apache-2.0
#include "emu/completion_flags.h"

#include <cstring>

#include "emu/memory_map.h"

namespace emu {

// Resolves each flag's symbol once to an aligned word in RAM, then lets publish copy the current
// words to the board. publish may be called repeatedly.
CompletionFlags::CompletionFlags(const ElfImage &image, GuestMemory &memory,
                                 const std::vector<sim::CompletionFlag> &flags)
    : memory_(memory)
{
    for (const sim::CompletionFlag &flag : flags) {
        auto sym = image.symbol(flag.symbol);
        bool usable = sym && !sym->function && inRam(sym->address, 4) && (sym->address & 3U) == 0;
        // An unusable symbol still takes an entry, with a null word, so that the index given to
        // setFlag matches the position in flags.
        flags_.push_back(usable ? Flag{sym->address, memory.ram() + (sym->address - kRamBase), 0}
                                : Flag{0, nullptr, 0});
    }
}

void CompletionFlags::publish(sim::Board &board)
{
    for (std::size_t i = 0; i < flags_.size(); i++) {
        Flag &f = flags_[i];
        if (f.word != nullptr) {
            std::memcpy(&f.raw, f.word, 4);
            board.setFlag(i, static_cast<int>(memory_.word(f.address).value_or(0)));
        }
    }
}

}  // namespace emu
