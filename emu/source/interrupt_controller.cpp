#include "emu/peripherals.h"

#include <bit>

namespace emu {

namespace {

// IRQINDEX, FIQINDEX, IRQVECREG and FIQVECREG are read from the reference
// manual; the other offsets, and "FIRQPR bit set = FIQ", are taken from the
// part's register description. Word 3 of each group is not used.
constexpr std::uint32_t kIrqIndex = 0x00;
constexpr std::uint32_t kFiqIndex = 0x04;
constexpr std::uint32_t kFirqpr = 0x10;
constexpr std::uint32_t kIntReq = 0x20;
constexpr std::uint32_t kReqEnaSet = 0x30;
constexpr std::uint32_t kReqEnaClr = 0x40;
constexpr std::uint32_t kIrqVecReg = 0x70;
constexpr std::uint32_t kFiqVecReg = 0x74;
constexpr std::uint32_t kChanctrl = 0x80;
constexpr std::uint32_t kChanctrlEnd = 0xE0;

// The group register of offset, 0-2, or -1 when offset is not one.
int groupWord(std::uint32_t offset, std::uint32_t base)
{
    if (offset < base || offset >= base + 12) {
        return -1;
    }
    return static_cast<int>((offset - base) / 4);
}

}  // namespace

InterruptController::InterruptController(const VectorRam &vectors) : vectors_(vectors)
{
    // After reset every channel takes its own request line: CHANCTRLx holds
    // the line numbers of channels 4x .. 4x + 3, one per byte.
    for (std::uint32_t x = 0; x < chanctrl_.size(); x++) {
        std::uint32_t c = 4 * x;
        chanctrl_[x] = (c << 24) | ((c + 1) << 16) | ((c + 2) << 8) | (c + 3);
    }
    mapLines();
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

void InterruptController::setRequests(const Requests &lines)
{
    lines_ = lines;
    mapRequests();
}

void InterruptController::mapLines()
{
    driven_ = {};
    for (int c = 0; c < kChannels; c++) {
        std::uint32_t field = chanctrl_[static_cast<std::size_t>(c / 4)] >> (8 * (3 - c % 4));
        std::uint32_t line = field & 0x7FU;
        if (line < static_cast<std::uint32_t>(kChannels)) {
            driven_[line][static_cast<std::size_t>(c / 32)] |= 1U << (c % 32);
        }
    }
}

void InterruptController::mapRequests()
{
    Requests r{};
    for (int c = 0; c < kChannels; c++) {
        std::uint32_t field = chanctrl_[static_cast<std::size_t>(c / 4)] >> (8 * (3 - c % 4));
        std::uint32_t line = field & 0x7FU;
        if (line < static_cast<std::uint32_t>(kChannels) && ((lines_[line / 32] >> (line % 32)) & 1U) != 0) {
            r[static_cast<std::size_t>(c / 32)] |= 1U << (c % 32);
        }
    }
    channels_ = r;
}

std::optional<int> InterruptController::pendingChannel(bool fiq) const
{
    for (std::size_t g = 0; g < channels_.size(); g++) {
        std::uint32_t p = channels_[g] & enabled_[g] & (fiq ? fiq_[g] : ~fiq_[g]);
        if (p != 0) {
            return static_cast<int>(g * 32) + std::countr_zero(p);
        }
    }
    return std::nullopt;
}

std::uint32_t InterruptController::vectorFor(bool fiq) const
{
    auto c = pendingChannel(fiq);
    return vectors_.word(c ? static_cast<std::uint32_t>(*c) + 1 : 0);
}

std::optional<std::uint32_t> InterruptController::read(std::uint32_t offset)
{
    if (offset >= kChanctrl && offset < kChanctrlEnd) {
        return chanctrl_[(offset - kChanctrl) / 4];
    }
    if (int g = groupWord(offset, kFirqpr); g >= 0) {
        return fiq_[static_cast<std::size_t>(g)];
    }
    if (int g = groupWord(offset, kIntReq); g >= 0) {
        return channels_[static_cast<std::size_t>(g)];
    }
    if (int g = groupWord(offset, kReqEnaSet); g >= 0) {
        return enabled_[static_cast<std::size_t>(g)];
    }
    if (int g = groupWord(offset, kReqEnaClr); g >= 0) {
        return enabled_[static_cast<std::size_t>(g)];
    }
    switch (offset) {
    case kIrqIndex:
    case kFiqIndex: {
        // Channel number + 1 of the pending request, 0 for none.
        auto c = pendingChannel(offset == kFiqIndex);
        return c ? static_cast<std::uint32_t>(*c) + 1 : 0U;
    }
    case kIrqVecReg:
        return vectorFor(false);
    case kFiqVecReg:
        return vectorFor(true);
    default:
        return std::nullopt;
    }
}

bool InterruptController::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    std::uint32_t bits = value & mask;
    if (offset >= kChanctrl && offset < kChanctrlEnd) {
        std::uint32_t &reg = chanctrl_[(offset - kChanctrl) / 4];
        reg = merge(reg, value, mask) & 0x7F7F7F7FU;
        mapLines();
        mapRequests();
        return true;
    }
    if (int g = groupWord(offset, kFirqpr); g >= 0) {
        fiq_[static_cast<std::size_t>(g)] = merge(fiq_[static_cast<std::size_t>(g)], value, mask);
        return true;
    }
    if (int g = groupWord(offset, kReqEnaSet); g >= 0) {
        enabled_[static_cast<std::size_t>(g)] |= bits;
        return true;
    }
    if (int g = groupWord(offset, kReqEnaClr); g >= 0) {
        enabled_[static_cast<std::size_t>(g)] &= ~bits;
        return true;
    }
    return false;  // the index, request and vector registers are not written
}

}  // namespace emu
