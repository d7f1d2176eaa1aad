// SPDX-License-Identifier: Apache-2.0
// Instruction classes for the cycle model, the countdown-loop forms and the
// loop recogniser, and the byte-order adapter.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "emu/arm_decode.h"
#include "emu/countdown_loop.h"
#include "emu/poll_loop.h"
#include "emu/cycle_model.h"
#include "emu/register_block.h"

#include "case_name.h"

namespace emu {
namespace {

// Checks the emulator's instruction decoding and timing against hand-assembled encodings,
// comparing each result with a value written next to it or worked out from the cycle model. Two
// tables drive parameterized tests: one sends encodings through the classifiers, the other sends
// register values through the big-endian lane conversion in both directions. The loop tests wrap a
// short list of halfwords in a small routine object, which supplies the fetch and cost functions
// that the countdown and polling recognisers ask for. A recognised polling loop is then fed
// register and memory values to decide whether another pass follows and what it costs.
struct ClassCase {
    const char *text;
    bool thumb;
    std::uint32_t encoding;  // Thumb-32: first halfword in the high half
    // Registers moved to or from memory, not bytes: ldrh counts 1, ldrd 2, and push {r4-r7, lr} 5.
    unsigned transfers;
    // How many instructions the IT covers, 1 to 4, or 0 for anything that is not an IT.
    unsigned itLength;
    // True for a branch whose target is its own address. Thumb 0xE7FE encodes -4 bytes and ARM
    // 0xEAFFFFFE encodes -8, which cancels how far the PC reads ahead in each state.
    bool selfBranch;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClassCase; failures then show the assembly text instead of raw bytes.
void PrintTo(const ClassCase &c, std::ostream *os) { *os << c.text; }

class Classify : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classify, TransfersItAndSelfBranch)
{
    const ClassCase &c = GetParam();
    InsnClass got;
    if (!c.thumb) {
        // ARM encodings fill all 32 bits, so the flag has to be tested before the size check
        // below, which has a meaning for Thumb alone.
        got = classifyArm(c.encoding);
    } else if (c.encoding > 0xFFFF) {
        // The first halfword of a 32-bit Thumb instruction is never zero, so a value above 0xFFFF
        // identifies one. 0xF8D50004 is passed as 0xF8D5 and then 0x0004, the order in which they
        // lie in memory.
        got = classifyThumb(static_cast<std::uint16_t>(c.encoding >> 16), static_cast<std::uint16_t>(c.encoding));
    } else {
        got = classifyThumb(static_cast<std::uint16_t>(c.encoding), 0);
    }
    EXPECT_EQ(got.transfers, c.transfers) << c.text;
    EXPECT_EQ(got.itLength, c.itLength) << c.text;
    EXPECT_EQ(got.selfBranch, c.selfBranch) << c.text;
}

// The IT rows follow the lowest set bit of the low four bits: 0xBF18 ends in 1000 and gives length
// 1, 0xBF14 in 0100 gives 2, 0xBF01 in 0001 gives 4. The nop, 0xBF00, has the same upper bits with
// none of the four set, so it must give 0.
INSTANTIATE_TEST_SUITE_P(
    Encodings, Classify,
    ::testing::Values(
        ClassCase{"ldr r1, [r5, #0]", true, 0x6829, 1, 0, false},
        ClassCase{"ldr r0, [pc, #12]", true, 0x4803, 1, 0, false},
        ClassCase{"ldrb r2, [r1, r2]", true, 0x5C8A, 1, 0, false},
        ClassCase{"ldr r3, [sp, #4]", true, 0x9B01, 1, 0, false},
        ClassCase{"ldrh r0, [r1, #0]", true, 0x8808, 1, 0, false},
        ClassCase{"push {r4, r5}", true, 0xB430, 2, 0, false}, ClassCase{"push {r4-r7, lr}", true, 0xB5F0, 5, 0, false},
        ClassCase{"pop {pc}", true, 0xBD00, 1, 0, false}, ClassCase{"ldmia r0!, {r2, r3}", true, 0xC80C, 2, 0, false},
        ClassCase{"adds r1, #1", true, 0x3101, 0, 0, false}, ClassCase{"nop", true, 0xBF00, 0, 0, false},
        ClassCase{"it ne", true, 0xBF18, 0, 1, false}, ClassCase{"ite ne", true, 0xBF14, 0, 2, false},
        ClassCase{"itee hi", true, 0xBF8E, 0, 3, false}, ClassCase{"itttt eq", true, 0xBF01, 0, 4, false},
        ClassCase{"b .", true, 0xE7FE, 0, 0, true}, ClassCase{"b.n back", true, 0xE7F5, 0, 0, false},
        ClassCase{"ldr.w r0, [r5, #4]", true, 0xF8D50004, 1, 0, false},
        ClassCase{"strb.w r5, [r3], #1", true, 0xF8035B01, 1, 0, false},
        ClassCase{"push.w {r4-r8, lr}", true, 0xE92D41F0, 6, 0, false},
        ClassCase{"pop.w {r4-r8, pc}", true, 0xE8BD81F0, 6, 0, false},
        ClassCase{"ldrd r2, r3, [r0]", true, 0xE9D02300, 2, 0, false},
        ClassCase{"udiv r3, r3, r1", true, 0xFBB3F3F1, 0, 0, false},
        ClassCase{"mov.w r5, #0x8000000", true, 0xF04F6500, 0, 0, false},
        ClassCase{"b.w .", true, 0xF7FFBFFE, 0, 0, true}, ClassCase{"str r1, [r0]", false, 0xE5801000, 1, 0, false},
        ClassCase{"ldr r1, [pc, #68]", false, 0xE59F1044, 1, 0, false},
        ClassCase{"strh r1, [r0, #4]", false, 0xE1C010B4, 1, 0, false},
        ClassCase{"ldrd r2, r3, [r0]", false, 0xE1C020D0, 2, 0, false},
        ClassCase{"ldrcc r3, [r0], #4", false, 0x34903004, 1, 0, false},
        ClassCase{"push {r0-r3, r12, lr}", false, 0xE92D500F, 6, 0, false},
        ClassCase{"pop {r0-r3, r12, lr}", false, 0xE8BD500F, 6, 0, false},
        ClassCase{"subs pc, lr, #4", false, 0xE25EF004, 0, 0, false},
        ClassCase{"mul r1, r2, r3", false, 0xE0010392, 0, 0, false}, ClassCase{"b .", false, 0xEAFFFFFE, 0, 0, true},
        ClassCase{"cpsie i", false, 0xF1080080, 0, 0, false}),
    [](const ::testing::TestParamInfo<ClassCase> &p) {
        // GoogleTest needs unique names within a suite, and texts such as "b ." and "ldrd r2, r3,
        // [r0]" stand in the table for both instruction sets, hence the prefix.
        return std::string(p.param.thumb ? "thumb_" : "arm_") + caseNameOf(p.param.text);
    });

TEST(SimpleOps, ThumbCountdownForms)
{
    // The arguments are the instruction's address, its first halfword and its second. The encoded
    // offset of 1 counts words, so the decoder has to scale it to 4 bytes; register 13 is SP.
    SimpleOp ld = decodeSimpleThumb(0x1106, 0x9B01, 0);  // ldr r3, [sp, #4]
    EXPECT_EQ(ld.kind, SimpleOp::Kind::LoadWord);
    EXPECT_EQ(ld.rt, 3);
    EXPECT_EQ(ld.rn, 13);
    EXPECT_EQ(ld.offset, 4);
    // For a subtraction rt holds the destination and rn the source, the same fields a load uses
    // for its target and base.
    SimpleOp sub = decodeSimpleThumb(0x1108, 0x1E5A, 0);  // subs r2, r3, #1
    EXPECT_EQ(sub.kind, SimpleOp::Kind::SubImm);
    EXPECT_EQ(sub.rt, 2);
    EXPECT_EQ(sub.rn, 3);
    EXPECT_EQ(sub.imm, 1U);
    EXPECT_TRUE(sub.setsFlags);
    SimpleOp st = decodeSimpleThumb(0x110A, 0x601A, 0);  // str r2, [r3, #0]
    EXPECT_EQ(st.kind, SimpleOp::Kind::StoreWord);
    EXPECT_EQ(st.rt, 2);
    EXPECT_EQ(st.rn, 3);
    SimpleOp cmp = decodeSimpleThumb(0x110C, 0x2B00, 0);  // cmp r3, #0
    EXPECT_EQ(cmp.kind, SimpleOp::Kind::CmpImm);
    EXPECT_EQ(cmp.rn, 3);
    // The low byte 0xFA is -6 halfwords, or -12 bytes, counted from the address plus 4: 0x110E + 4
    // - 12 = 0x1106. Condition 1 is NE.
    SimpleOp bne = decodeSimpleThumb(0x110E, 0xD1FA, 0);  // bne 0x1106
    EXPECT_EQ(bne.kind, SimpleOp::Kind::BranchCond);
    EXPECT_EQ(bne.cond, 1);
    EXPECT_EQ(bne.target, 0x1106U);
    // The wide form holds its offset in bytes, so 8 is taken unscaled, unlike in the 16-bit load
    // above.
    SimpleOp ldw = decodeSimpleThumb(0x200, 0xF8D3, 0x2008);  // ldr.w r2, [r3, #8]
    EXPECT_EQ(ldw.kind, SimpleOp::Kind::LoadWord);
    EXPECT_EQ(ldw.rt, 2);
    EXPECT_EQ(ldw.rn, 3);
    EXPECT_EQ(ldw.offset, 8);
    // The offset is split over both halfwords and comes to -8: 0x1000 + 4 - 8 = 0xFFC.
    SimpleOp bw = decodeSimpleThumb(0x1000, 0xF47F, 0xAFFC);  // bne.w 0xffc
    EXPECT_EQ(bw.kind, SimpleOp::Kind::BranchCond);
    EXPECT_EQ(bw.cond, 1);
    EXPECT_EQ(bw.target, 0xFFCU);
    EXPECT_EQ(decodeSimpleThumb(0, 0x3101, 0).kind, SimpleOp::Kind::Other);  // adds r1, #1
}

TEST(SimpleOps, ArmCountdownForms)
{
    // The encoding's add/subtract bit is clear here, so the offset must come out signed, as -4.
    SimpleOp ld = decodeSimpleArm(0, 0xE5113004);  // ldr r3, [r1, #-4]
    EXPECT_EQ(ld.kind, SimpleOp::Kind::LoadWord);
    EXPECT_EQ(ld.offset, -4);
    EXPECT_EQ(ld.rn, 1);
    EXPECT_EQ(decodeSimpleArm(0, 0xE5012004).kind, SimpleOp::Kind::StoreWord);
    SimpleOp sub = decodeSimpleArm(0, 0xE2532001);  // subs r2, r3, #1
    EXPECT_EQ(sub.kind, SimpleOp::Kind::SubImm);
    EXPECT_TRUE(sub.setsFlags);
    EXPECT_EQ(decodeSimpleArm(0, 0xE3530000).kind, SimpleOp::Kind::CmpImm);
    // ARM counts in words from the address plus 8: 0x100 + 8 - 6 * 4 = 0xF0.
    SimpleOp bne = decodeSimpleArm(0x100, 0x1AFFFFFA);
    EXPECT_EQ(bne.kind, SimpleOp::Kind::BranchCond);
    EXPECT_EQ(bne.target, 0xF0U);
    EXPECT_EQ(decodeSimpleArm(0, 0x05913004).kind, SimpleOp::Kind::Other);  // ldreq: conditional
    // Write-back changes the base register as well, an effect that a plain LoadWord could not
    // convey to the loop recognisers.
    EXPECT_EQ(decodeSimpleArm(0, 0xE5B13004).kind, SimpleOp::Kind::Other);  // ldr with write-back
}

// A routine of Thumb halfwords at 0x1000, for the recogniser.
struct Code {
    std::map<std::uint32_t, std::uint16_t> halves;
    std::uint32_t size = 0;
    explicit Code(const std::vector<std::uint16_t> &hw)
    {
        for (std::uint16_t h : hw) {
            // size is both the next free offset and, once the loop ends, the routine's length in
            // bytes, which the recognisers receive.
            halves[0x1000 + size] = h;
            size += 2;
        }
    }
    CodeFetch fetch() const
    {
        // The returned function captures this, so it must not outlive the Code object. find() and
        // polls() use it up within the call, which is why they also work on a temporary.
        return [this](std::uint32_t a) -> std::optional<std::uint32_t> {
            auto hi = halves.find(a);
            if (hi == halves.end()) {
                return std::nullopt;
            }
            auto lo = halves.find(a + 2);
            // Packs the first halfword into the high half, as the encodings in ClassCase do. After
            // the last halfword there is nothing to pair, so zero fills the low half: a final bx
            // lr is fetched as 0x47700000.
            return (std::uint32_t{hi->second} << 16) | (lo == halves.end() ? 0U : lo->second);
        };
    }
    InsnCycles cycles() const
    {
        return [this](std::uint32_t a) {
            // at() throws for an address outside the routine, so asking for the cost of an
            // instruction that does not exist fails the test instead of yielding a number.
            std::uint16_t first = halves.at(a);
            std::uint16_t second = isThumb32(first) ? halves.at(a + 2) : 0;
            return model.instruction(classifyThumb(first, second));
        };
    }
    std::optional<CountdownLoop> find() const
    {
        return findCountdownLoop(0x1000, size, true, fetch(), cycles(), model);
    }
    std::vector<PollLoop> polls() const { return findPollLoops(0x1000, size, true, fetch(), cycles(), model); }

    // Expected costs are built from this same model, so the tests check which costs are added up,
    // not what each one amounts to.
    CycleModel model;
};

TEST(CountdownLoop, TheFirmwareDelayIsRecognised)
{
    // movw r3, #8400; sub sp, #8; muls r0, r3; str r0, [sp, #4];
    // 1: ldr r3, [sp, #4]; subs r2, r3, #1; str r2, [sp, #4]; cmp r3, #0; bne 1b;
    // add sp, #8; bx lr
    Code c({0xF242, 0x03D0, 0xB082, 0x4358, 0x9001, 0x9B01, 0x1E5A, 0x9201, 0x2B00, 0xD1FA, 0xB002, 0x4770});
    auto loop = c.find();
    ASSERT_TRUE(loop.has_value());
    // The movw takes four bytes and the next three instructions two each, which puts the load at
    // 0x100A. The exit is the instruction after the bne at 0x1012.
    EXPECT_EQ(loop->head, 0x100AU);
    EXPECT_EQ(loop->exit, 0x1014U);
    EXPECT_EQ(loop->baseRegister, 13);
    EXPECT_EQ(loop->offset, 4);
    // Two memory accesses, five instructions and the branch back.
    EXPECT_EQ(loop->cyclesPerPass, c.model.issue() * 5 + c.model.transfer() * 2 + c.model.takenBranch());
}

TEST(CountdownLoop, StaticCountIsRecognised)
{
    // 1: ldr r2, [r3]; subs r1, r2, #1; str r1, [r3]; cmp r2, #0; bne 1b; bx lr
    Code c({0x681A, 0x1E51, 0x6019, 0x2A00, 0xD1FA, 0x4770});
    auto loop = c.find();
    ASSERT_TRUE(loop.has_value());
    EXPECT_EQ(loop->head, 0x1000U);
    EXPECT_EQ(loop->baseRegister, 3);
    EXPECT_EQ(loop->offset, 0);
}

// Loops whose passes leave more behind than the count, or count otherwise,
// are not accounted.
TEST(CountdownLoop, OtherLoopsAreNot)
{
    struct Case {
        const char *what;
        std::vector<std::uint16_t> code;
    };
    // Each row changes one property of the accepted loop, with the branch offset adjusted where
    // the length differs. In the flags row the subs comes after the cmp, so the bne tests the
    // decremented value: from a count of 3 that makes 3 passes, where the accepted form makes 4.
    const Case cases[] = {
        {"a register accumulates", {0x681A, 0x3401, 0x1E51, 0x6019, 0x2A00, 0xD1F9, 0x4770}},
        {"flags from the decrement", {0x681A, 0x2A00, 0x1E51, 0x6019, 0xD1FA, 0x4770}},
        {"the loaded value stored back", {0x681A, 0x1E51, 0x601A, 0x2A00, 0xD1FA, 0x4770}},
        {"stored elsewhere", {0x681A, 0x1E51, 0x6059, 0x2A00, 0xD1FA, 0x4770}},
        {"loops while equal", {0x681A, 0x1E51, 0x6019, 0x2A00, 0xD0FA, 0x4770}},
        {"counts down by two", {0x681A, 0x1E91, 0x6019, 0x2A00, 0xD1FA, 0x4770}},
        {"compares with one", {0x681A, 0x1E51, 0x6019, 0x2A01, 0xD1FA, 0x4770}},
        {"no store", {0x681A, 0x1E51, 0x2A00, 0xD1FB, 0x4770}},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(Code(c.code).find().has_value()) << c.what;
    }
}

struct LaneCase {
    std::uint32_t offset;
    unsigned size;
    std::uint32_t registerValue;
    std::uint64_t bus;  // what Unicorn passes for the guest's access
};

void PrintTo(const LaneCase &c, std::ostream *os) { *os << c.size << " bytes at offset " << c.offset; }

class ByteOrder : public ::testing::TestWithParam<LaneCase> {};

// A big-endian guest's access as Unicorn hands it over, and the register
// value under the accessed lanes.
TEST_P(ByteOrder, LoadsAndStoresMeetTheRightLanes)
{
    const LaneCase &c = GetParam();
    // Offset 0 is the register's top byte. A halfword at offset 2 with register value 0x00003344
    // is 0x4433 on the bus, and storing that must put 0x3344 back in the same lanes.
    Lanes l = lanesOf(c.offset, c.size);
    EXPECT_EQ(loadedValue(c.registerValue, c.offset, c.size), c.bus);
    EXPECT_EQ(storedValue(c.bus, c.offset, c.size), c.registerValue & l.mask);
}

INSTANTIATE_TEST_SUITE_P(Lanes, ByteOrder,
                         ::testing::Values(LaneCase{0, 4, 0x11223344, 0x44332211}, LaneCase{0, 2, 0x11220000, 0x2211},
                                           LaneCase{2, 2, 0x00003344, 0x4433}, LaneCase{0, 1, 0x11000000, 0x11},
                                           LaneCase{1, 1, 0x00220000, 0x22}, LaneCase{2, 1, 0x00003300, 0x33},
                                           LaneCase{3, 1, 0x00000044, 0x44}),
                         [](const ::testing::TestParamInfo<LaneCase> &p) {
                             return std::to_string(p.param.size) + "_bytes_at_offset_" + std::to_string(p.param.offset);
                         });

TEST(CycleTime, NanosecondsAndCyclesAgree)
{
    const CycleModel model;
    EXPECT_EQ(model.timeAt(Cycles{8}), sim::Nanos{100});
    // Eight cycles last 100 ns, so one lasts 12.5; three make 37.5, which is cut to 37.
    EXPECT_EQ(model.timeAt(Cycles{3}), sim::Nanos{37});
    EXPECT_EQ(model.firstCycleAt(sim::Nanos{100}), Cycles{8});
    // The reverse direction rounds up: cycle 8 falls at 100 ns, before 101, so the answer is 9.
    EXPECT_EQ(model.firstCycleAt(sim::Nanos{101}), Cycles{9});
    for (std::uint64_t t : {0ULL, 1ULL, 12ULL, 13ULL, 4000ULL, 10'000'001ULL}) {
        Cycles c = model.firstCycleAt(sim::Nanos{t});
        EXPECT_GE(model.timeAt(c), sim::Nanos{t});
        // Together the two checks say that c is the earliest cycle not before t. Cycle 0 has no
        // predecessor to compare with, so t = 0 skips the second one.
        if (c > Cycles{}) {
            EXPECT_LT(model.timeAt(c - Cycles{1}), sim::Nanos{t});
        }
    }
}

// The firmware's two polling loops, as the compiler lays them out.
const std::vector<std::uint16_t> kResponseWait = {
    // 0x1000: ldr.w r4, [r8]; cbz r4, 0x100c; movs r0, #0; bx lr;
    // 0x100c: ldr.w r3, [r9]; cmp r3, #1; bne.n 0x1000; movs r0, #1; bx lr
    0xF8D8, 0x4000, 0xB114, 0x2000, 0x4770, 0x0000, 0xF8D9, 0x3000, 0x2B01, 0xD1F5, 0x2001, 0x4770};
// Shifting left by 23 brings bit 8 of the loaded word into the sign bit, so bpl goes round while
// that bit is clear.
const std::vector<std::uint16_t> kTransmitterPoll = {
    // 0x1000: ldr r3, [r0, #28]; lsls r3, r3, #23; bpl.n 0x1000; str r1, [r0, #56]; bx lr
    0x69C3, 0x05DB, 0xD5FC, 0x6381, 0x4770};

TEST(PollLoop, TheFirmwarePollsAreRecognised)
{
    Code wait(kResponseWait);
    auto w = wait.polls();
    // An assertion rather than an expectation, because the lines below index the vector.
    ASSERT_EQ(w.size(), 1U);
    EXPECT_EQ(w[0].head, 0x1000U);
    ASSERT_EQ(w[0].path.size(), 5U);  // the path runs through the taken CBZ
    EXPECT_EQ(w[0].path[1].address, 0x1004U);
    EXPECT_TRUE(w[0].path[1].taken);
    const CycleModel &m = wait.model;
    // Five instructions, two loads, two taken branches.
    EXPECT_EQ(w[0].cyclesPerPass, m.issue() * 5 + m.transfer() * 2 + m.takenBranch() * 2);

    Code tx(kTransmitterPoll);
    auto t = tx.polls();
    ASSERT_EQ(t.size(), 1U);
    EXPECT_EQ(t[0].cyclesPerPass, m.issue() * 3 + m.transfer() + m.takenBranch());
}

// Loops that change something, or whose passes depend on more than what
// they load, are not polling loops.
TEST(PollLoop, OtherLoopsAreNot)
{
    struct Case {
        const char *what;
        std::vector<std::uint16_t> code;
    };
    // The last two flag cases fail for a similar reason: a load sets no flags and a shift leaves
    // overflow alone, so the branch would depend on state from before the loop. The countdown is
    // refused here because it stores.
    const Case cases[] = {
        {"stores", {0x69C3, 0x6383, 0x05DB, 0xD5FB, 0x4770}},
        {"moves its base", {0x69C3, 0x3004, 0x05DB, 0xD5FB, 0x4770}},
        {"loads into its base", {0x69C0, 0x05C3, 0xD5FC, 0x4770}},
        {"branches on flags it did not set", {0x69C3, 0xD5FD, 0x4770}},
        {"branches on overflow after a shift", {0x69C3, 0x05DB, 0xD7FC, 0x4770}},
        {"a countdown", {0x681A, 0x1E51, 0x6019, 0x2A00, 0xD1FA, 0x4770}},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(Code(c.code).polls().empty()) << c.what;
    }
}

// At the head, a pass goes round again only when the values loaded now say
// so; a peripheral register adds its wait.
TEST(PollLoop, NextPassFollowsTheLoadedValues)
{
    Code wait(kResponseWait);
    PollLoop loop = wait.polls().at(0);
    const CycleModel &m = wait.model;
    struct Case {
        std::uint32_t first, second;
        bool peripheral;
        bool goesRound;
    };
    // A pass goes round when the first word is 0, which takes the cbz, and the second is not 1,
    // which takes the bne. So {0, 0} and {0, 2} repeat, {1, 0} leaves at the cbz and {0, 1} at the
    // bne.
    for (Case c :
         {Case{0, 0, false, true}, Case{1, 0, false, false}, Case{0, 1, false, false}, Case{0, 2, true, true}}) {
        // Registers 8 and 9 are the bases of the loop's two loads; distinct addresses let the word
        // function below tell which load is asking.
        RegisterRead reg = [](int n) { return n == 8 ? 0x08000010U : n == 9 ? 0x08000020U : 0xDEADBEEFU; };
        WordRead word = [&](std::uint32_t a) -> std::optional<PolledWord> {
            return PolledWord{a == 0x08000010U ? c.first : c.second, c.peripheral};
        };
        auto cost = nextPassCycles(loop, reg, word, m);
        EXPECT_EQ(cost.has_value(), c.goesRound) << c.first << " " << c.second;
        if (cost) {
            // Both loads of the pass read a peripheral in that case, so the wait is added twice.
            EXPECT_EQ(*cost, loop.cyclesPerPass + (c.peripheral ? m.peripheralWait() * 2 : Cycles{}));
        }
    }
    Code tx(kTransmitterPoll);
    PollLoop t = tx.polls().at(0);
    RegisterRead reg = [](int) { return 0xFFF7E400U; };
    // 0x100 is bit 8, the one the loop tests, and ends it. 0x800 sets another bit and must go
    // round just as 0 does.
    for (std::uint32_t flr : {0x000U, 0x100U, 0x800U}) {
        WordRead word = [&](std::uint32_t) -> std::optional<PolledWord> { return PolledWord{flr, true}; };
        EXPECT_EQ(nextPassCycles(t, reg, word, m).has_value(), (flr & 0x100U) == 0) << flr;
    }
    // When a polled word cannot be read, the outcome of the pass is unknown, so no cost may be
    // returned.
    WordRead unreadable = [](std::uint32_t) -> std::optional<PolledWord> { return std::nullopt; };
    EXPECT_FALSE(nextPassCycles(t, reg, unreadable, m).has_value());
}

}  // namespace
}  // namespace emu
