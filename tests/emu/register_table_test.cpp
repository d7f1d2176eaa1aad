// SPDX-License-Identifier: Apache-2.0
// A register block declared as a table over a layout: reset values,
// reserved bits, each field's access, the set and clear registers, byte
// writes, and what is not modelled.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "emu/peripherals.h"
#include "emu/register_table.h"
#include "part/register.h"
#include "part/vim.h"

namespace emu {
namespace {

constexpr std::uint32_t kAll = 0xFFFFFFFFU;

// CTRL: a read-write field in bits 0-3 and one at bit 8, a read-only flag
// at bit 12, a write-one-to-clear flag at bit 16; the rest reserved.
constexpr std::array<part::Field, 4> kCtrlFields{{
    {"MODE", 0, 4},
    {"ENA", 8, 1},
    {"READY", 12, 1, part::Access::ReadOnly},
    {"ERROR", 16, 1, part::Access::WriteOneToClear},
}};
constexpr std::array<part::Field, 1> kByteFields{{{"BITS", 0, 8}}};
constexpr std::array<part::Field, 1> kWordFields{{{"WORD", 0, 32}}};
constexpr std::array<part::Register, 6> kLayout{{
    {"CTRL", 0x00, kCtrlFields, 0x00000105U},
    {"SET", 0x04, kByteFields, 0, part::Kind::SetsBitsOf, 0x0C},
    {"CLR", 0x08, kByteFields, 0, part::Kind::ClearsBitsOf, 0x0C},
    {"BITS", 0x0C, kByteFields, 0x81U},
    {"DATA", 0x10, kWordFields, 0, part::Kind::Plain, 0, true},
    {"STATUS", 0x14, kWordFields},
}};
static_assert(part::wellFormed(kLayout));
constexpr const part::Register &kCtrl = part::named(kLayout, "CTRL");
constexpr const part::Register &kBits = part::named(kLayout, "BITS");

class RegisterTableTest : public ::testing::Test {
protected:
    RegisterTableTest()
        : table(0x20, {
                          {kCtrl, nullptr, [this](const RegisterTable::Write &w) { writes.push_back(w.after); }},
                          {part::named(kLayout, "SET")},
                          {part::named(kLayout, "CLR")},
                          {kBits},
                          {part::named(kLayout, "DATA"), [this](std::uint32_t stored) { return stored + reads++; }},
                          {part::named(kLayout, "STATUS"), nullptr, nullptr, false},
                      })
    {
    }

    RegisterTable table;
    std::vector<std::uint32_t> writes;
    std::uint32_t reads = 0;
};

TEST_F(RegisterTableTest, ReadsTheResetValues)
{
    EXPECT_EQ(table.read(0x00), 0x105U);
    EXPECT_EQ(table.read(0x0C), 0x81U);
    EXPECT_EQ(table.read(0x14), 0U);
    // A set or clear register reads its target.
    EXPECT_EQ(table.read(0x04), 0x81U);
    EXPECT_EQ(table.read(0x08), 0x81U);
}

TEST_F(RegisterTableTest, WritesKeepReservedAndReadOnlyBitsAndClearOnOne)
{
    table.setStored(kCtrl, kAll);  // as a model would set its flags
    EXPECT_EQ(table.read(0x00), 0x0001110FU) << "reserved bits are not kept";
    ASSERT_TRUE(table.write(0x00, 0, kAll));
    EXPECT_EQ(table.read(0x00), 0x00011000U) << "0 leaves READY and ERROR";
    ASSERT_TRUE(table.write(0x00, kAll, kAll));
    EXPECT_EQ(table.read(0x00), 0x0000110FU) << "1 clears ERROR, sets MODE and ENA, leaves READY";
    EXPECT_EQ(writes, (std::vector<std::uint32_t>{0x00011000U, 0x0000110FU}));
}

TEST_F(RegisterTableTest, AByteWriteChangesOnlyItsByte)
{
    ASSERT_TRUE(table.write(0x00, 0x00000A00U, 0x0000FF00U));  // bit 8 (ENA) cleared, MODE kept
    EXPECT_EQ(table.read(0x00), 0x005U);
    ASSERT_TRUE(table.write(0x00, 0xFFFFFFFAU, 0x000000FFU));
    EXPECT_EQ(table.read(0x00), 0x00AU);
}

TEST_F(RegisterTableTest, SetAndClearRegistersChangeTheirTarget)
{
    ASSERT_TRUE(table.write(0x04, 0x0000FF06U, kAll));  // the bits past the field are not the target's
    EXPECT_EQ(table.read(0x0C), 0x87U);
    ASSERT_TRUE(table.write(0x08, 0x00000081U, kAll));
    EXPECT_EQ(table.read(0x0C), 0x06U);
    ASSERT_TRUE(table.write(0x08, 0, kAll));  // 0 changes nothing
    EXPECT_EQ(table.read(0x0C), 0x06U);
}

TEST_F(RegisterTableTest, HandlersReadAndOnlyListedRegistersAreModelled)
{
    EXPECT_EQ(table.read(0x10), 0U);
    EXPECT_EQ(table.read(0x10), 1U);  // through its handler, from the stored value
    EXPECT_FALSE(table.pureRead(0x10));
    EXPECT_TRUE(table.pureRead(0x00));
    EXPECT_FALSE(table.write(0x14, 1, kAll)) << "only its reads are modelled";
    EXPECT_EQ(table.read(0x18), std::nullopt);
    EXPECT_FALSE(table.write(0x18, 1, kAll));
    EXPECT_FALSE(table.pureRead(0x18));
}

TEST_F(RegisterTableTest, HeldWritesAndResetKeepingSome)
{
    table.acceptsWrite = [](const part::Register &r) { return &r == &kCtrl; };
    ASSERT_TRUE(table.write(0x0C, 0, kAll));  // taken and ignored
    EXPECT_EQ(table.read(0x0C), 0x81U);
    ASSERT_TRUE(table.write(0x00, 0x3U, kAll));
    table.acceptsWrite = nullptr;
    ASSERT_TRUE(table.write(0x0C, 0x42U, kAll));
    table.reset({&kCtrl});
    EXPECT_EQ(table.read(0x00), 0x3U);
    EXPECT_EQ(table.read(0x0C), 0x81U);
}

// The interrupt controller's mapping registers read their reset values
// from the part's layout: channel n on line n.
TEST(RegisterTables, InterruptControllerReadsItsLayoutsResetValues)
{
    VectorRam ram;
    InterruptController vim(ram);
    for (const part::Register &r : part::vim::kRegisters) {
        if (r.name.starts_with("CHANCTRL")) {
            EXPECT_EQ(vim.read(r.offset), r.reset) << r.name;
        }
    }
    EXPECT_EQ(vim.read(part::vim::kChanctrl), 0x00010203U);
}

}  // namespace
}  // namespace emu
