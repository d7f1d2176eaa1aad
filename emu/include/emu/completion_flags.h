// SPDX-License-Identifier: Apache-2.0
// The program's completion flags on the emulated board: words of RAM that
// its interrupts set and its main line polls, named by the runner's
// description (sim::Application). Their changes go to the board, which
// shows them on the waveform.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "emu/elf_image.h"
#include "emu/guest_memory.h"
#include "sim/application.h"
#include "sim/board.h"

namespace emu {

class CompletionFlags {
public:
    // A flag whose symbol the image lacks (or that is no aligned word of
    // RAM) reads as 0.
    CompletionFlags(const ElfImage &image, GuestMemory &memory, const std::vector<sim::CompletionFlag> &flags);

    // Whether a flag's word differs from the one last published: a store
    // of the instruction that ran last. (Asked before every instruction.)
    bool changed() const
    {
        for (const Flag &f : flags_) {
            std::uint32_t raw = 0;
            if (f.word != nullptr) {
                std::memcpy(&raw, f.word, 4);
            }
            if (raw != f.raw) {
                return true;
            }
        }
        return false;
    }
    // Tells the board every flag's value, and keeps the words.
    void publish(sim::Board &board);

private:
    struct Flag {
        std::uint32_t address;
        const std::uint8_t *word;  // in RAM's buffer; null for a flag the image lacks
        std::uint32_t raw;         // the word as it lies in RAM, as last published
    };
    const GuestMemory &memory_;
    std::vector<Flag> flags_;
};

}  // namespace emu
