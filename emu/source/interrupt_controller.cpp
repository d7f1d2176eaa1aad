// SPDX-License-Identifier: Apache-2.0
#include "emu/peripherals.h"
#include "part/memory_map.h"

namespace emu {

namespace {

namespace vim = part::vim;
using Write = RegisterTable::Write;

// Dereferences the lookup without a test, so offset must be that of a register in the part's list.
const part::Register &at(std::uint32_t offset) { return *part::find(vim::kRegisters, offset); }

}  // namespace

// The channel map is copied from the table's first values, so that both agree before firmware
// writes a CHANCTRL word, and the line map is then built from it.
InterruptController::InterruptController(const VectorRam &vectors)
    : vectors_(vectors),
      table_(part::mapEntry(part::Block::InterruptController).size, entries())
{
    for (std::uint32_t x = 0; x < chanctrl_.size(); x++) {
        chanctrl_[x] = table_.stored(at(vim::kChanctrl + 4 * x));
    }
    mapLines();
}

// The registers' table. The index, request and vector registers are only
// read; the channel groups' registers sit in words 0-2 of each group
// (word 3 is not used).
std::vector<RegisterTable::Entry> InterruptController::entries()
{
    std::vector<RegisterTable::Entry> e{
        // Channel number + 1 of the pending request, 0 for none.
        {at(vim::kIrqIndex),
         [this](std::uint32_t) {
             auto c = pendingChannel(false);
             return c ? static_cast<std::uint32_t>(*c) + 1 : 0U;
         },
         nullptr, false},
        {at(vim::kFiqIndex),
         [this](std::uint32_t) {
             auto c = pendingChannel(true);
             return c ? static_cast<std::uint32_t>(*c) + 1 : 0U;
         },
         nullptr, false},
        {at(vim::kIrqVecReg), [this](std::uint32_t) { return vectorFor(false); }, nullptr, false},
        {at(vim::kFiqVecReg), [this](std::uint32_t) { return vectorFor(true); }, nullptr, false},
    };
    // One group is 32 channels, and its register lies 4 bytes after that of the group before.
    for (std::size_t g = 0; g < fiq_.size(); g++) {
        auto word = static_cast<std::uint32_t>(4 * g);
        e.push_back({at(vim::kFirqpr + word), nullptr, [this, g](const Write &w) { fiq_[g] = w.after; }});
        e.push_back({at(vim::kIntReq + word), [this, g](std::uint32_t) { return channels_[g]; }, nullptr, false});
        // The set and the clear register both copy the value the table has worked out for after
        // the write; the handlers do not combine bits themselves.
        e.push_back({at(vim::kReqEnaSet + word), nullptr, [this, g](const Write &w) { enabled_[g] = w.after; }});
        e.push_back({at(vim::kReqEnaClr + word), nullptr, [this, g](const Write &w) { enabled_[g] = w.after; }});
    }
    for (std::uint32_t x = 0; x < vim::kChanctrlWords; x++) {
        // A changed channel map alters both which channels a line drives and which channels
        // request now, so both are built again.
        e.push_back({at(vim::kChanctrl + 4 * x), nullptr, [this, x](const Write &w) {
                         chanctrl_[x] = w.after;
                         mapLines();
                         mapRequests();
                     }});
    }
    return e;
}

void InterruptController::setRequest(int line, bool level)
{
    auto word = static_cast<std::size_t>(line / 32);
    std::uint32_t bit = 1U << (line % 32);
    std::uint32_t next = level ? lines_[word] | bit : lines_[word] & ~bit;
    if (next != lines_[word]) {
        lines_[word] = next;
        // Each channel reads one line, so the channels this line drives
        // now request exactly when the line does.
        const Requests &driven = driven_[static_cast<std::size_t>(line)];
        for (std::size_t g = 0; g < channels_.size(); g++) {
            channels_[g] = level ? channels_[g] | driven[g] : channels_[g] & ~driven[g];
        }
    }
}

// Replaces the levels of the lines at once. Which line drives which channel does not depend on
// levels, so only the channels' requests are worked out again.
void InterruptController::setRequests(const Requests &lines)
{
    lines_ = lines;
    mapRequests();
}

// Turns the channel-to-line map round, so that setRequest() need not search the channels. A
// CHANCTRL word serves four channels, and one line may drive several.
void InterruptController::mapLines()
{
    driven_ = {};
    for (int c = 0; c < kChannels; c++) {
        std::uint32_t line = vim::lineOf(chanctrl_[static_cast<std::size_t>(c / 4)], c);
        // A line number past the last would index outside driven_; such a channel has no source.
        if (line < static_cast<std::uint32_t>(kChannels)) {
            driven_[line][static_cast<std::size_t>(c / 32)] |= 1U << (c % 32);
        }
    }
}

// Works out the channels' requests afresh from the line levels, for when the map or many lines
// changed at once.
void InterruptController::mapRequests()
{
    Requests r{};
    for (int c = 0; c < kChannels; c++) {
        std::uint32_t line = vim::lineOf(chanctrl_[static_cast<std::size_t>(c / 4)], c);
        if (line < static_cast<std::uint32_t>(kChannels) && ((lines_[line / 32] >> (line % 32)) & 1U) != 0) {
            r[static_cast<std::size_t>(c / 32)] |= 1U << (c % 32);
        }
    }
    channels_ = r;
}

// The part's fixed priority decides among the enabled requests of IRQ or
// of FIQ.
std::optional<int> InterruptController::pendingChannel(bool fiq) const
{
    vim::Channels pending{};
    for (std::size_t g = 0; g < channels_.size(); g++) {
        // A channel's FIRQPR bit sends its request to FIQ or to IRQ, not both. With requests 0110,
        // enables 0111 and FIQ bits 0010, FIQ sees 0010 and IRQ sees 0100.
        pending[g] = channels_[g] & enabled_[g] & (fiq ? fiq_[g] : ~fiq_[g]);
    }
    return vim::firstServed(pending);
}

// With nothing pending, the answer is word 0 of the vector RAM rather than a channel's word.
std::uint32_t InterruptController::vectorFor(bool fiq) const
{
    auto c = pendingChannel(fiq);
    return vectors_.word(c ? vim::vectorWord(*c) : 0);
}

}  // namespace emu
