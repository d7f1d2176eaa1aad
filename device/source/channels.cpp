// SPDX-License-Identifier: Apache-2.0
#include "device/channels.h"

#include <algorithm>
#include <bit>

namespace device {

// Turns a 32-bit channel selection into the sample values of an answer, and converts between slot
// order and separate cell and input arrays. The constructor reduces the select bits to runs of
// adjacent channels once, so that pick only copies blocks, in the order the runs were added. Cells
// therefore precede inputs in the answer.
AnswerSamples selectedSamples(std::uint32_t select, const Channels &measured)
{
    return ChannelSelection(select).pick(measured);
}

ChannelSelection::ChannelSelection(std::uint32_t select) : select_(select)
{
    // Extends the last run when the channel directly follows it in the same group, else opens a
    // new one: cells 0, 1 and 3 give a run of two from 0 and a run of one from 3.
    const auto add = [this](bool cells, std::size_t channel) {
        if (runCount_ != 0) {
            Run &last = runs_[runCount_ - 1];
            if (last.cells == cells && std::size_t{last.first} + last.count == channel) {
                last.count++;
                return;
            }
        }
        runs_[runCount_++] = Run{cells, static_cast<std::uint8_t>(channel), 1};
    };
    // The cells from bit 16 up, then the inputs from bit 15 down.
    for (std::uint32_t cells = select >> 16; cells != 0; cells &= cells - 1) {
        add(true, static_cast<std::size_t>(std::countr_zero(cells)));
    }
    // Moved up by 16, bit 15 becomes the top bit, so the leading-zero count is the input's index:
    // bit 15 gives 0, bit 13 gives 2.
    for (std::uint32_t inputs = (select & 0xFFFFU) << 16; inputs != 0;
         inputs &= ~(0x80000000U >> std::countl_zero(inputs))) {
        add(false, static_cast<std::size_t>(std::countl_zero(inputs)));
    }
}

AnswerSamples ChannelSelection::pick(const Channels &measured) const
{
    AnswerSamples out;
    for (std::size_t i = 0; i < runCount_; i++) {
        const Run &run = runs_[i];
        const std::uint16_t *from = (run.cells ? measured.cells.data() : measured.inputs.data()) + run.first;
        std::copy_n(from, run.count, out.values.data() + out.count);
        out.count += run.count;
    }
    return out;
}

Channels channelsOfSlots(const Samples &slots)
{
    Channels c;
    for (std::size_t k = 0; k < kCellChannels; k++) {
        c.cells[k] = slots[cellSlot(k)];
    }
    for (std::size_t j = 0; j < kInputChannels; j++) {
        c.inputs[j] = slots[inputSlot(j)];
    }
    return c;
}

Samples slotsOfChannels(const Channels &channels)
{
    Samples s{};
    for (std::size_t k = 0; k < kCellChannels; k++) {
        s[cellSlot(k)] = channels.cells[k];
    }
    for (std::size_t j = 0; j < kInputChannels; j++) {
        s[inputSlot(j)] = channels.inputs[j];
    }
    return s;
}

}  // namespace device
