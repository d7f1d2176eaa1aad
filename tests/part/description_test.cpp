// SPDX-License-Identifier: Apache-2.0
// The part's description: its tables are well formed and complete, and
// its rules give the figures of the part's register description.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "part/clocks.h"
#include "part/gio.h"
#include "part/memory_map.h"
#include "part/pins.h"
#include "part/rti.h"
#include "part/sci.h"
#include "part/system.h"
#include "part/vim.h"

namespace {

// Holds the part description's tables and rule functions to figures written out here. The layout
// tests pair each register table with its memory-map block through one constant list, then give
// hand-made bad tables to the same well-formedness check to show that it can refuse. The later
// tests take the memory map, interrupt channels, clocks, serial rules and pins in turn, several of
// them as lists of inputs with expected results. The tests share no changing state, so they can
// run in any order.
struct NamedLayout {
    const char *block;
    part::Layout layout;
    part::Block mappedAs;
};

const std::vector<NamedLayout> &layouts()
{
    static const std::vector<NamedLayout> all{
        {"serial", part::sci::kRegisters, part::Block::Serial},
        {"timer", part::rti::kRegisters, part::Block::Timer},
        {"interrupt controller", part::vim::kRegisters, part::Block::InterruptController},
        {"system", part::system::kRegisters, part::Block::System},
        {"GPIO with port A", part::gio::kRegisters, part::Block::Gpio},
    };
    return all;
}

TEST(Layouts, EveryRegisterFitsItsBlockOnceWithItsResetValueInItsFields)
{
    for (const NamedLayout &l : layouts()) {
        SCOPED_TRACE(l.block);
        EXPECT_TRUE(part::wellFormed(l.layout));
        std::set<std::string> names;
        for (const part::Register &r : l.layout) {
            SCOPED_TRACE(std::string(r.name));
            EXPECT_LT(r.offset, part::mapEntry(l.mappedAs).size);
            // insert gives false in second when the name is already in the set, which is how a
            // duplicate is caught.
            EXPECT_TRUE(names.insert(std::string(r.name)).second) << "a name twice";
            // A bit outside every field must be zero after reset.
            EXPECT_EQ(r.reset & ~r.defined(), 0U);
            // Compares addresses, so r has to be a reference into the table. Of two registers at
            // one offset, at least one would fail here, as the lookup returns a single element.
            EXPECT_EQ(part::find(l.layout, r.offset), &r);
            if (r.kind != part::Kind::Plain) {
                // A set or clear register changes a register with its fields.
                const part::Register *target = part::find(l.layout, r.target);
                // ASSERT, not EXPECT: the next line dereferences target, so a missing one has to
                // end the test.
                ASSERT_NE(target, nullptr);
                EXPECT_EQ(r.defined() & ~target->defined(), 0U);
                EXPECT_EQ(r.writeOneToClear(), 0U);
            }
        }
    }
}

TEST(Layouts, WellFormedRefusesWhatATableMustNotHold)
{
    // Fields are name, lowest bit and width: A takes bits 0 to 3 and B bits 3 and 4, so they share
    // bit 3. In tooWide, a width of 4 from bit 30 would reach bit 33.
    static constexpr std::array<part::Field, 2> overlapping{{{"A", 0, 4}, {"B", 3, 2}}};
    static constexpr std::array<part::Field, 1> tooWide{{{"A", 30, 4}}};
    static constexpr std::array<part::Field, 1> low{{{"A", 0, 4}}};
    // Each table breaks the one rule its text names. The reset value 0x10, for example, is bit 4,
    // just above the field in bits 0 to 3, and the target 0x40 is the offset of no register in its
    // table.
    const std::vector<std::pair<const char *, std::vector<part::Register>>> bad{
        {"fields overlap", {{"R", 0x00, overlapping}}},
        {"a field past bit 31", {{"R", 0x00, tooWide}}},
        {"offsets out of order", {{"R", 0x04, low}, {"S", 0x00, low}}},
        {"an unaligned offset", {{"R", 0x02, low}}},
        {"a reserved bit set after reset", {{"R", 0x00, low, 0x10}}},
        {"a set register with no target", {{"R", 0x00, low, 0, part::Kind::SetsBitsOf, 0x40}}},
    };
    for (const auto &[what, regs] : bad) {
        EXPECT_FALSE(part::wellFormed(regs)) << what;
    }
    // The counterpart of the bad tables: offsets aligned and rising, reset bits 0x3 inside the
    // field, and a target that exists. It shows that the refusals above are not given to every
    // table.
    const std::vector<part::Register> good{{"R", 0x00, low, 0x3}, {"S", 0x04, low, 0, part::Kind::SetsBitsOf, 0x00}};
    EXPECT_TRUE(part::wellFormed(good));
}

TEST(Layouts, AccessSplitsTheFieldsOfARegister)
{
    const part::Register &flr = part::sci::kFlr;
    EXPECT_EQ(flr.writable(), 0U);  // its flags are read, and its errors cleared
    EXPECT_EQ(flr.writeOneToClear(), part::sci::kFlrErrors);
    EXPECT_EQ(flr.defined() & part::sci::kFlrTxRdy, part::sci::kFlrTxRdy);
    EXPECT_EQ(part::sci::kGcr1.writable(), part::sci::kGcr1.defined());
    // A set or clear register acts on all its bits.
    EXPECT_EQ(part::sci::kSetInt.writable(), part::sci::kSetInt.defined());
    EXPECT_FALSE(part::sci::kRd.pureRead());
    EXPECT_FALSE(part::named(part::rti::kRegisters, "FRC0").pureRead());
    EXPECT_TRUE(part::sci::kFlr.pureRead());
}

TEST(MemoryMap, BlocksDoNotOverlapAndLinesAreDistinctChannels)
{
    std::set<int> lines;
    for (std::size_t i = 0; i < part::kMemoryMap.size(); i++) {
        const part::MapEntry &a = part::kMemoryMap[i];
        // Starting at i + 1 compares each pair once and no block with itself. The ends are
        // exclusive, so blocks that touch are accepted.
        for (std::size_t j = i + 1; j < part::kMemoryMap.size(); j++) {
            const part::MapEntry &b = part::kMemoryMap[j];
            EXPECT_TRUE(a.base + a.size <= b.base || b.base + b.size <= a.base) << a.name << " and " << b.name;
        }
        for (const part::Line &l : a.lines) {
            // A negative request stands for a line without a channel. Such lines are skipped, as
            // they would otherwise count as duplicates of each other.
            if (l.request >= 0) {
                EXPECT_LT(l.request, part::vim::kChannels);
                EXPECT_TRUE(lines.insert(l.request).second) << a.name << " " << l.name;
            }
        }
    }
    EXPECT_EQ(part::requestLine(part::Block::Timer, 1), 3);
    EXPECT_EQ(part::requestLine(part::Block::Serial, 0), 13);
    // The timer's compare 1 is served before the serial module's level 0.
    EXPECT_TRUE(
        part::vim::servedBefore(part::requestLine(part::Block::Timer, 1), part::requestLine(part::Block::Serial, 0)));
}

TEST(Vim, ChannelsTakeTheirOwnLinesAfterReset)
{
    // Each word holds four channels: word 3 covers channels 12 to 15, so channel 13 is its k = 1.
    // After reset every channel must select the line of its own number.
    for (std::uint32_t x = 0; x < part::vim::kChanctrlWords; x++) {
        const part::Register *r = part::find(part::vim::kRegisters, part::vim::kChanctrl + 4 * x);
        ASSERT_NE(r, nullptr);
        for (int k = 0; k < 4; k++) {
            int channel = static_cast<int>(4 * x) + k;
            EXPECT_EQ(part::vim::lineOf(r->reset, channel), static_cast<std::uint32_t>(channel));
        }
    }
    // The lowest channel of a word is in its top byte: 0x04 belongs to channel 4, 0x03 to channel
    // 5.
    EXPECT_EQ(part::vim::lineOf(0x04030607U, 5), 3U);  // CHANCTRL1: channel 5 takes line 3
    EXPECT_EQ(part::vim::vectorWord(13), 14U);
}

// The rule both runners deliver by: of the pending channels, the lowest
// number, in whichever word of the set it sits.
TEST(Vim, TheLowestPendingChannelIsServedFirst)
{
    using part::vim::Channels;
    struct Case {
        std::vector<int> pending;
        std::optional<int> first;
    };
    // The pairs cover both orders of raising and channels in different words: 31 and 32 lie on
    // either side of a 32-bit boundary. With nothing pending, no channel is served.
    const std::vector<Case> cases{
        {{}, std::nullopt}, {{13}, 13},   {{13, 3}, 3},   {{27, 13}, 13},
        {{95, 40}, 40},     {{0, 95}, 0}, {{31, 32}, 31}, {{64}, 64},
    };
    for (const Case &c : cases) {
        Channels set{};
        for (int channel : c.pending) {
            part::vim::raise(set, channel);
        }
        EXPECT_EQ(part::vim::firstServed(set), c.first) << ::testing::PrintToString(c.pending);
        for (int channel : c.pending) {
            // The order of the tests matters: the first keeps an empty optional from being
            // dereferenced, and the second excuses the served channel from being compared with
            // itself.
            EXPECT_TRUE(!c.first || *c.first == channel || part::vim::servedBefore(*c.first, channel));
        }
    }
}

TEST(Clocks, PeriodsAreExactFractions)
{
    // Cross-multiplied to stay in whole numbers: 12.5 ns is 25/2, and 25 * 80,000,000 equals 2 *
    // 1,000,000,000.
    EXPECT_EQ(part::clocks::kCorePeriod.num * 80'000'000, part::clocks::kCorePeriod.den * 1'000'000'000ULL);
    EXPECT_EQ(part::clocks::kTimerPeriod.num, 25U);
    EXPECT_EQ(part::clocks::kTimerPeriod.den, 1U);
    // The kit's PLL settings give the core clock from the crystal.
    part::system::Ratio pll = part::system::pllRatio(0x01057700U, 1U << 9);
    EXPECT_EQ(part::clocks::kOscillatorHz * pll.num, part::clocks::kCoreHz * pll.den);
}

// A bit lasts 16 * (P + 1) + M clock periods of 12.5 ns: P = 19 and M = 8 give 328 periods, 4100
// ns. In the largest case the period count is odd, so the integer division by 2 drops half a
// nanosecond and the + 1 rounds it up.
TEST(Serial, BitTimeFromPrescalerAndFraction)
{
    using part::sci::kBrsM;
    // {BRS, VCLK periods per bit, ns}
    const std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> cases{
        {19, 320, 4000},
        {0, 16, 200},
        {19 | kBrsM.place(8), 328, 4100},
        {19 | kBrsM.place(1), 321, 4013},  // 4012.5 ns: to the nearest, up
        {20, 336, 4200},
        {0x00FFFFFFU | kBrsM.place(15), 16ULL * 0x1000000 + 15, (16ULL * 0x1000000 + 15) * 25 / 2 + 1},
        {0xF0000013U, 320, 4000},  // bits 28-31 are not the rate's
    };
    for (const auto &[brs, periods, ns] : cases) {
        EXPECT_EQ(part::sci::bitPeriods(brs), periods) << std::hex << brs;
        EXPECT_EQ(part::sci::bitTimeNs(brs), ns) << std::hex << brs;
    }
}

// P is 80 MHz / (16 * baud) - 1, rounded: 9600 baud gives 519.83, so 520, and 115200 gives 42.4,
// so 42. At 10000000 baud the quotient is only 0.5, and the result must stop at 0 instead of
// wrapping below it.
TEST(Serial, PrescalerForABaudRateRoundsToTheNearest)
{
    // {baud, P}
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases{{250000, 19}, {115200, 42}, {9600, 520},
                                                                     {1000000, 4}, {5000000, 0}, {10000000, 0}};
    for (const auto &[baud, p] : cases) {
        EXPECT_EQ(part::sci::prescalerFor(baud), p) << baud;
    }
}

TEST(Serial, TransmitPinDrivenLowOnlyAsAGeneralPurposeOutputAtZero)
{
    const std::uint32_t tx = part::sci::kPinTx;
    for (std::uint32_t pio0 : {0U, tx}) {
        for (std::uint32_t pio1 : {0U, tx}) {
            for (std::uint32_t pio3 : {0U, tx}) {
                // One of the eight combinations drives the pin low: pin function off, direction
                // out, output value zero.
                bool expected = pio0 == 0 && pio1 == tx && pio3 == 0;
                // The receive pin's bits change nothing.
                std::uint32_t rx = part::sci::kPinRx;
                EXPECT_EQ(part::sci::txDrivenLow(pio0, pio1, pio3), expected);
                EXPECT_EQ(part::sci::txDrivenLow(pio0 | rx, pio1 | rx, pio3 | rx), expected);
            }
        }
    }
}

TEST(Serial, LinesAndInterruptOffsets)
{
    using namespace part::sci;
    std::uint32_t flags = kFlrRxRdy | kFlrTxRdy | kFlrOe;
    EXPECT_EQ(lineRequests(0, flags, kIntRx, 0), kFlrRxRdy);
    EXPECT_EQ(lineRequests(1, flags, kIntRx, 0), 0U);
    EXPECT_EQ(lineRequests(1, flags, kIntRx | kIntTx, kIntTx), kFlrTxRdy);
    EXPECT_EQ(lineRequests(0, kFlrTxEmpty, 0xFFFFFFFFU, 0), 0U);  // TX EMPTY requests nothing
    // With several flags up one offset is returned, the smaller: OE (9) comes before RXRDY (11),
    // and that before TXRDY (12).
    EXPECT_EQ(interruptOffset(kFlrRxRdy | kFlrTxRdy), 11U);
    EXPECT_EQ(interruptOffset(kFlrTxRdy), 12U);
    EXPECT_EQ(interruptOffset(kFlrOe | kFlrRxRdy), 9U);
    EXPECT_EQ(interruptOffset(kFlrPe | kFlrFe), 3U);
    EXPECT_EQ(interruptOffset(0), 0U);
}

TEST(Pins, EachPinIsABitOfItsBlocksPinRegisters)
{
    // Keyed by block and mask together, since the same bit in two blocks is two different pins.
    std::set<std::pair<part::Block, std::uint32_t>> seen;
    for (const part::Pin &p : part::kPins) {
        SCOPED_TRACE(std::string(p.name));
        // Subtracting 1 and masking removes the lowest set bit: 0x08 leaves 0, while 0x0C leaves
        // 0x08 and fails.
        EXPECT_EQ(p.mask & (p.mask - 1), 0U) << "one bit";
        EXPECT_TRUE(seen.insert({p.block, p.mask}).second);
        if (p.block == part::Block::Serial) {
            EXPECT_EQ(p.mask & part::sci::kPio0.defined(), p.mask);
        } else {
            EXPECT_EQ(p.mask & part::named(part::gio::kPort, "DIR").defined(), p.mask);
        }
    }
}

}  // namespace
