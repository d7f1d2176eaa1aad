// SPDX-License-Identifier: Apache-2.0
// The emulated machine as a debug target, on the target image: breakpoints
// (also inside the accounted delay loops), stepping, watchpoints on writes
// by the interrupt handlers, halting, and a fault of the run.
#include "gdb/machine_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/arm_decode.h"
#include "emu/elf_image.h"
#include "emu/machine.h"
#include "fakes.h"
#include "gdb/session.h"
#include "runner/standard_board.h"

namespace emu::gdb {
namespace {

constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kModeIrq = 0x12;

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

runner::RunOptions fastRun()
{
    runner::RunOptions options;
    options.fast = true;
    options.samples = runner::defaultSamples();
    return options;
}

// Resumes; a run that does not stop within a wall-clock minute is
// interrupted (and the test then fails on the stop's kind).
Stop resumeBounded(MachineTarget &target, bool step)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    return target.resume(step, [deadline] { return std::chrono::steady_clock::now() > deadline; });
}

// The image on a board of its own whose machine runs every polling loop
// for real: the stops a debugger sees on the machine that accounts them
// must come at the same cycles.
struct PollsRunForReal {
    explicit PollsRunForReal(const ElfImage &image)
        : console(std::tmpfile()),
          board(fastRun(), console.get()),
          machine(board, image, board.application(), config()),
          target(machine, board)
    {
    }
    static MachineConfig config()
    {
        MachineConfig c;
        c.skipPolls = false;
        return c;
    }
    std::unique_ptr<std::FILE, FileCloser> console;
    runner::StandardBoard board;
    Machine machine;
    MachineTarget target;
};

// The cycles of the next stops of one kind.
std::vector<Cycles> nextStops(Machine &machine, MachineTarget &target, Stop::Kind kind, int count)
{
    std::vector<Cycles> at;
    for (int i = 0; i < count; i++) {
        Stop s = resumeBounded(target, false);
        EXPECT_EQ(s.kind, kind) << "stop " << i;
        if (s.kind != kind) {
            break;
        }
        at.push_back(machine.cycles());
    }
    return at;
}

class MachineTargetTest : public ::testing::Test {
protected:
    bool load(const std::string &path)
    {
        if (!std::filesystem::exists(path)) {
            return false;
        }
        console.reset(std::tmpfile());
        image = std::make_unique<ElfImage>(ElfImage::load(path));
        runner::RunOptions options = fastRun();
        board = std::make_unique<runner::StandardBoard>(options, console.get());
        machine = std::make_unique<Machine>(*board, *image, board->application());
        target = std::make_unique<MachineTarget>(*machine, *board);
        return true;
    }
    void SetUp() override
    {
        if (!load(BMS_TARGET_IMAGE_PATH)) {
            GTEST_SKIP() << "no target image " << BMS_TARGET_IMAGE_PATH;
        }
    }
    void TearDown() override
    {
        target.reset();
        machine.reset();
        board.reset();
    }

    Stop go(bool step = false) { return resumeBounded(*target, step); }
    std::uint32_t symbol(const std::string &name) { return image->symbol(name).value().address; }
    std::uint32_t word(std::uint32_t address)
    {
        std::uint8_t b[4] = {};
        EXPECT_TRUE(target->readMemory(address, b, 4));
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }
    std::uint32_t pc() { return target->readRegister(15); }
    std::uint32_t mode() { return target->readRegister(kCpsrIndex) & kModeMask; }
    // The count the delayms loop works on, from its base register.
    std::uint32_t countAddress(const CountdownLoop &loop)
    {
        return target->readRegister(loop.baseRegister) + static_cast<std::uint32_t>(loop.offset);
    }
    std::uint16_t halfword(std::uint32_t address)
    {
        std::uint8_t b[2] = {};
        EXPECT_TRUE(target->readMemory(address, b, 2));
        return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    }
    std::uint32_t thumbLength(std::uint32_t address) { return isThumb32(halfword(address)) ? 4 : 2; }
    // The first IT instruction of a Thumb function, and the instructions
    // it makes conditional.
    struct ItBlock {
        std::uint32_t it = 0;
        std::vector<std::uint32_t> inside;
    };
    std::optional<ItBlock> firstItBlock(const std::string &function)
    {
        auto f = image->symbol(function).value();
        for (std::uint32_t a = f.address; a < f.address + f.size; a += thumbLength(a)) {
            std::uint16_t first = halfword(a);
            InsnClass c = classifyThumb(first, isThumb32(first) ? halfword(a + 2) : 0);
            if (c.itLength == 0) {
                continue;
            }
            ItBlock block{a, {}};
            for (std::uint32_t at = a + 2; block.inside.size() < c.itLength; at += thumbLength(at)) {
                block.inside.push_back(at);
            }
            return block;
        }
        return std::nullopt;
    }
    // The polling loop of the response wait.
    std::optional<PollLoop> responseWait()
    {
        auto wait = image->symbol("WaitRespFrame").value();
        for (const PollLoop &loop : machine->pollLoops()) {
            if (loop.head >= wait.address && loop.head < wait.address + wait.size) {
                return loop;
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<std::FILE, FileCloser> console;
    std::unique_ptr<ElfImage> image;
    std::unique_ptr<runner::StandardBoard> board;
    std::unique_ptr<Machine> machine;
    std::unique_ptr<MachineTarget> target;
};

TEST_F(MachineTargetTest, BreakpointStopsBeforeTheInstructionAndIsPassedOnResume)
{
    std::uint32_t wait = symbol("WaitRespFrame");
    auto main = image->symbol("main").value();
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, wait, 2, true));
    Stop s = go();
    ASSERT_EQ(s.kind, Stop::Kind::Breakpoint);
    EXPECT_EQ(pc(), wait);
    EXPECT_EQ(target->readRegister(1), 39U) << "main's wait for the 39-byte answer";
    std::uint32_t lr = target->readRegister(14) & ~1U;
    EXPECT_GE(lr, main.address);
    EXPECT_LT(lr, main.address + main.size);
    Cycles first = machine->cycles();

    // The next stop is the next pass's wait, about a second later.
    s = go();
    ASSERT_EQ(s.kind, Stop::Kind::Breakpoint);
    EXPECT_EQ(pc(), wait);
    EXPECT_GT(machine->cycles() - first, Cycles{70'000'000});
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, wait, 2, false));
}

TEST_F(MachineTargetTest, SoftwareAndHardwareBreakpointsAtOneAddressAreIndependent)
{
    std::uint32_t wait = symbol("WaitRespFrame");
    std::uint32_t sum = symbol("getCellVoltage");  // after each pass's wait
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, wait, 2, true));
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Hardware, wait, 2, true));
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, wait, 2, false));
    ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
    EXPECT_EQ(pc(), wait) << "the hardware breakpoint is still there";
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Hardware, wait, 2, false));
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Hardware, sum, 2, true));
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
        EXPECT_EQ(pc(), sum) << "no breakpoint left at the wait";
    }
}

// A breakpoint in an accounted delay loop stops at every pass: the loop
// runs for real while it is there.
TEST_F(MachineTargetTest, BreakpointInADelayLoopStopsAtEveryPass)
{
    const CountdownLoop loop = machine->countdownLoop("delayms").value();
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, loop.head, 2, true));
    ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
    ASSERT_EQ(pc(), loop.head);
    std::uint32_t count = word(countAddress(loop));
    std::uint64_t skipped = machine->passesSkipped();
    for (int pass = 1; pass <= 3; pass++) {
        Cycles before = machine->cycles();
        ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
        EXPECT_EQ(pc(), loop.head);
        EXPECT_EQ(word(countAddress(loop)), count - static_cast<std::uint32_t>(pass));
        EXPECT_EQ(machine->cycles() - before, loop.cyclesPerPass);
    }
    EXPECT_EQ(machine->passesSkipped(), skipped);
}

// Steps through a delay loop run one real instruction each: five steps
// come round the body once and lower the count by one.
TEST_F(MachineTargetTest, SteppingThroughADelayLoopRunsOneInstructionAtATime)
{
    const CountdownLoop loop = machine->countdownLoop("delayms").value();
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, loop.head, 2, true));
    ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, loop.head, 2, false));
    std::uint32_t count = word(countAddress(loop));
    ASSERT_GT(count, 10U);
    Cycles start = machine->cycles();
    std::vector<std::uint32_t> pcs;
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(go(true).kind, Stop::Kind::Step);
        pcs.push_back(pc());
    }
    EXPECT_EQ(pcs.back(), loop.head);
    for (std::size_t i = 0; i + 1 < pcs.size(); i++) {
        EXPECT_GT(pcs[i], loop.head);
        EXPECT_LT(pcs[i], loop.exit);
        if (i > 0) {
            EXPECT_GT(pcs[i], pcs[i - 1]);
        }
    }
    EXPECT_EQ(word(countAddress(loop)), count - 1);
    EXPECT_EQ(machine->cycles() - start, loop.cyclesPerPass);
}

// The receive handler's write of the completion flag stops the run after
// the store, in IRQ mode, with the flag set; the wait's own write that
// clears it comes next, in the program's mode.
TEST_F(MachineTargetTest, WatchpointCatchesTheInterruptHandlersWrite)
{
    std::uint32_t flag = symbol("UART_RX_RDY");
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Write, flag, 4, true));
    int programWrites = 0;
    for (; programWrites < 10; programWrites++) {
        Stop s = go();
        ASSERT_EQ(s.kind, Stop::Kind::Watchpoint);
        EXPECT_EQ(s.dataAddress, flag);
        EXPECT_TRUE(s.write);
        if (mode() == kModeIrq) {
            break;
        }
        EXPECT_EQ(word(flag), 0U) << "the program only clears the flag";
    }
    ASSERT_LT(programWrites, 10) << "no write by the handler";
    EXPECT_EQ(word(flag), 1U);

    Stop s = go();
    ASSERT_EQ(s.kind, Stop::Kind::Watchpoint);
    EXPECT_NE(mode(), kModeIrq);
    EXPECT_EQ(word(flag), 0U);
}

TEST_F(MachineTargetTest, ReadWatchpointSeesThePollingLoop)
{
    std::uint32_t flag = symbol("UART_RX_RDY");
    auto wait = image->symbol("WaitRespFrame").value();
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Read, flag, 1, true));  // a byte of the word
    Stop s = go();
    ASSERT_EQ(s.kind, Stop::Kind::Watchpoint);
    EXPECT_FALSE(s.write);
    EXPECT_EQ(s.dataAddress, flag);
    EXPECT_GE(pc(), wait.address);
    EXPECT_LT(pc(), wait.address + wait.size);
}

// A watched delay count: the loop's own stores are seen, so it runs for
// real.
TEST_F(MachineTargetTest, WatchedDelayCountRunsTheLoopForReal)
{
    const CountdownLoop loop = machine->countdownLoop("delayms").value();
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, loop.head, 2, true));
    ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, loop.head, 2, false));
    std::uint32_t at = countAddress(loop);
    std::uint32_t count = word(at);
    std::uint64_t skipped = machine->passesSkipped();
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Write, at, 4, true));
    for (std::uint32_t pass = 1; pass <= 3; pass++) {
        Stop s = go();
        ASSERT_EQ(s.kind, Stop::Kind::Watchpoint);
        EXPECT_EQ(s.dataAddress, at);
        EXPECT_EQ(word(at), count - pass);
    }
    EXPECT_EQ(machine->passesSkipped(), skipped);
}

// Steps while interrupts come: each step ends in the stepped code, never
// inside a handler, and the handlers that came in between ran in full (the
// answer's bytes arrived and the flag was set).
TEST_F(MachineTargetTest, StepsRunInterruptHandlersInFull)
{
    std::uint32_t flag = symbol("UART_RX_RDY");
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, symbol("WaitRespFrame"), 2, true));
    ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, symbol("WaitRespFrame"), 2, false));
    std::uint32_t programMode = mode();
    ASSERT_NE(programMode, kModeIrq);
    int longSteps = 0;
    bool flagSeen = false;
    for (int i = 0; i < 200000 && !flagSeen; i++) {
        Cycles before = machine->cycles();
        ASSERT_EQ(go(true).kind, Stop::Kind::Step);
        ASSERT_EQ(mode(), programMode) << "step " << i << " ended at " << pc();
        if (machine->cycles() - before > Cycles{50}) {
            longSteps++;  // a handler ran within it
        }
        flagSeen = word(flag) == 1;
    }
    EXPECT_TRUE(flagSeen);
    EXPECT_GE(longSteps, 39) << "one receive interrupt per byte of the answer";
}

// A breakpoint inside the response wait's polling loop stops at every
// pass: the loop runs for real while it is there, and each stop comes at
// the cycle it comes at when no polling loop is accounted.
TEST_F(MachineTargetTest, BreakpointInAPollingLoopStopsAtEveryPass)
{
    auto loop = responseWait();
    ASSERT_TRUE(loop) << "no polling loop in the response wait";
    ASSERT_GE(loop->path.size(), 2U);
    std::uint32_t inside = loop->path[1].address;
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, inside, 2, true));
    ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
    std::uint64_t skipped = machine->pollPassesSkipped();
    std::vector<Cycles> accounted = {machine->cycles()};
    for (Cycles c : nextStops(*machine, *target, Stop::Kind::Breakpoint, 5)) {
        accounted.push_back(c);
        EXPECT_EQ(pc(), inside);
    }
    EXPECT_EQ(machine->pollPassesSkipped(), skipped);

    PollsRunForReal real(*image);
    ASSERT_TRUE(real.target.setBreakpoint(BreakKind::Software, inside, 2, true));
    ASSERT_EQ(resumeBounded(real.target, false).kind, Stop::Kind::Breakpoint);
    std::vector<Cycles> run = {real.machine.cycles()};
    for (Cycles c : nextStops(real.machine, real.target, Stop::Kind::Breakpoint, 5)) {
        run.push_back(c);
    }
    EXPECT_EQ(accounted, run);
    EXPECT_EQ(real.machine.pollPassesSkipped(), 0U);
}

// Steps through the response wait's polling loop follow its path one real
// instruction at a time, back to its head.
TEST_F(MachineTargetTest, SteppingThroughAPollingLoopRunsOneInstructionAtATime)
{
    auto loop = responseWait();
    ASSERT_TRUE(loop) << "no polling loop in the response wait";
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, loop->head, 2, true));
    ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, loop->head, 2, false));
    std::uint64_t skipped = machine->pollPassesSkipped();
    for (int pass = 0; pass < 3; pass++) {
        for (std::size_t i = 1; i <= loop->path.size(); i++) {
            ASSERT_EQ(go(true).kind, Stop::Kind::Step);
            std::uint32_t expected = i < loop->path.size() ? loop->path[i].address : loop->head;
            ASSERT_EQ(pc(), expected) << "pass " << pass << ", step " << i;
        }
    }
    EXPECT_EQ(machine->pollPassesSkipped(), skipped);
}

// A read watch on a flag the response wait polls stops at every read of
// it, at the cycles the reads come at when no polling loop is accounted.
TEST_F(MachineTargetTest, ReadWatchOnAPolledFlagSeesEveryPass)
{
    std::uint32_t flag = symbol("UART_RX_RDY");
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Read, flag, 4, true));
    std::vector<Cycles> accounted = nextStops(*machine, *target, Stop::Kind::Watchpoint, 8);

    PollsRunForReal real(*image);
    ASSERT_TRUE(real.target.setBreakpoint(BreakKind::Read, flag, 4, true));
    std::vector<Cycles> run = nextStops(real.machine, real.target, Stop::Kind::Watchpoint, 8);
    ASSERT_EQ(run.size(), 8U);
    EXPECT_EQ(accounted, run);
}

// A step at an IT instruction runs the whole block, and takes the cycles
// of all its instructions: no stop falls inside one, since the core could
// not resume there with its IT state. The receive handler's block stores
// the flag.
TEST_F(MachineTargetTest, AStepAtAnItInstructionRunsTheWholeBlock)
{
    auto block = firstItBlock("sciNotification");
    ASSERT_TRUE(block) << "no IT block in the receive handler";
    std::uint32_t flag = symbol("UART_RX_RDY");
    Cycles blockCycles;
    for (std::uint32_t a : block->inside) {
        std::uint16_t first = halfword(a);
        blockCycles += machine->cycleModel().instruction(classifyThumb(first, isThumb32(first) ? halfword(a + 2) : 0));
    }
    blockCycles += machine->cycleModel().instruction(classifyThumb(halfword(block->it), 0));
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, block->it, 2, true));
    for (int call = 0; call < 3; call++) {
        ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
        ASSERT_EQ(pc(), block->it);
        const std::uint8_t zero[4] = {};
        ASSERT_TRUE(target->writeMemory(flag, zero, 4));
        Cycles before = machine->cycles();
        ASSERT_EQ(go(true).kind, Stop::Kind::Step);
        EXPECT_EQ(machine->cycles() - before, blockCycles) << "call " << call;
        for (std::uint32_t inside : block->inside) {
            EXPECT_NE(pc(), inside) << "call " << call;
        }
        EXPECT_EQ(word(flag), 1U) << "the block ran: a byte is in";
    }
}

// A breakpoint on an instruction inside an IT block is not hit: the
// breakpoint at the function's entry is, call after call.
TEST_F(MachineTargetTest, BreakpointsInsideAnItBlockAreNotHit)
{
    auto block = firstItBlock("sciNotification");
    ASSERT_TRUE(block) << "no IT block in the receive handler";
    std::uint32_t entry = symbol("sciNotification");
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, entry, 2, true));
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, block->inside.front(), 2, true));
    for (int call = 0; call < 3; call++) {
        ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
        EXPECT_EQ(pc(), entry) << "call " << call;
    }
}

TEST_F(MachineTargetTest, HaltRequestStopsTheRunWhichThenGoesOn)
{
    int calls = 0;
    Stop s = target->resume(false, [&calls] { return ++calls >= 200; });
    ASSERT_EQ(s.kind, Stop::Kind::Interrupted);
    Cycles at = machine->cycles();
    EXPECT_GT(at, Cycles{});
    // Nothing runs while halted: reading state moves no time.
    for (int r = 0; r < kRegisterCount; r++) {
        (void)target->readRegister(r);
    }
    EXPECT_EQ(machine->cycles(), at);
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, symbol("WaitRespFrame"), 2, true));
    ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
    EXPECT_GT(machine->cycles(), at);
}

TEST_F(MachineTargetTest, MemoryAndRegisterAccess)
{
    std::uint32_t flag = symbol("UART_RX_RDY");
    const std::uint8_t one[4] = {0, 0, 0, 1};
    ASSERT_TRUE(target->writeMemory(flag, one, 4));
    EXPECT_EQ(word(flag), 1U);
    EXPECT_EQ(machine->word(flag), std::optional<std::uint32_t>(1U));
    std::uint8_t b[4];
    EXPECT_TRUE(target->readMemory(0, b, 4)) << "flash reads";
    EXPECT_FALSE(target->writeMemory(0, one, 4)) << "flash is not written";
    EXPECT_FALSE(target->readMemory(0xFFF7E400, b, 4)) << "peripheral registers are not read behind the core's back";
    EXPECT_FALSE(target->readMemory(0x08007FFE, b, 4)) << "past the end of RAM";
    target->writeRegister(3, 0xCAFEF00D);
    EXPECT_EQ(target->readRegister(3), 0xCAFEF00DU);
}

// The modes the core has: User, FIQ, IRQ, Supervisor, Abort, Undefined,
// System.
constexpr std::uint32_t kModes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};

bool coreHasMode(std::uint32_t mode)
{
    return std::find(std::begin(kModes), std::end(kModes), mode) != std::end(kModes);
}

// From every mode the core has, each of the 32 values of the mode field is
// taken when the core has that mode and refused, with nothing changed,
// when it has not (the engine would stop the process in an assertion);
// the run goes on afterwards.
TEST_F(MachineTargetTest, CpsrTakesOnlyTheModesTheCoreHasFromEveryMode)
{
    const std::uint32_t reset = target->readRegister(kCpsrIndex);
    for (std::uint32_t from : kModes) {
        const std::uint32_t start = (reset & ~kModeMask) | from;
        ASSERT_TRUE(target->writeRegister(kCpsrIndex, start)) << std::hex << from;
        for (std::uint32_t to = 0; to <= kModeMask; to++) {
            const std::uint32_t value = (start & ~kModeMask) | to;
            const bool taken = target->writeRegister(kCpsrIndex, value);
            EXPECT_EQ(taken, coreHasMode(to)) << std::hex << "mode " << from << " to " << to;
            EXPECT_EQ(target->readRegister(kCpsrIndex), taken ? value : start) << std::hex << from << " to " << to;
            ASSERT_TRUE(target->writeRegister(kCpsrIndex, start));
        }
    }
    ASSERT_TRUE(target->writeRegister(kCpsrIndex, reset));
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, symbol("WaitRespFrame"), 2, true));
    EXPECT_EQ(go().kind, Stop::Kind::Breakpoint);
    EXPECT_EQ(pc(), symbol("WaitRespFrame"));
}

// The bits of cpsr the core does not let change so are refused: E (the
// part's data are big-endian), J (no Jazelle state), the IT bits and the
// reserved ones; the flags, GE, the masks and T are taken. A 'G' write
// with a refused cpsr writes no register.
TEST_F(MachineTargetTest, CpsrKeepsTheBitsTheCoreCannotChange)
{
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, symbol("WaitRespFrame"), 2, true));
    ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
    const std::uint32_t cpsr = target->readRegister(kCpsrIndex);
    ASSERT_NE(cpsr & (1U << 9), 0U) << "the core's data are big-endian";
    struct Bits {
        const char *name;
        std::uint32_t mask;
        bool taken;
    };
    for (const Bits &b :
         {Bits{"E", 1U << 9, false}, Bits{"J", 1U << 24, false}, Bits{"IT[1:0]", 3U << 25, false},
          Bits{"IT[7:2]", 0x3FU << 10, false}, Bits{"reserved", 0xFU << 20, false}, Bits{"NZCVQ", 0xF8000000U, true},
          Bits{"GE", 0xFU << 16, true}, Bits{"A, I and F", 7U << 6, true}}) {
        const bool taken = target->writeRegister(kCpsrIndex, cpsr ^ b.mask);
        EXPECT_EQ(taken, b.taken) << b.name;
        EXPECT_EQ(target->readRegister(kCpsrIndex), taken ? cpsr ^ b.mask : cpsr) << b.name;
        ASSERT_TRUE(target->writeRegister(kCpsrIndex, cpsr));
    }
    Registers before{};
    for (int i = 0; i < kRegisterCount; i++) {
        before[static_cast<std::size_t>(i)] = target->readRegister(i);
    }
    Registers values = before;
    values[0] = ~values[0];
    values[kCpsrIndex] = cpsr ^ (1U << 9);
    EXPECT_FALSE(target->writeRegisters(values));
    for (int i = 0; i < kRegisterCount; i++) {
        EXPECT_EQ(target->readRegister(i), before[static_cast<std::size_t>(i)]) << "register " << i;
    }
    values[kCpsrIndex] = cpsr;
    EXPECT_TRUE(target->writeRegisters(values));
    EXPECT_EQ(target->readRegister(0), ~before[0]);
}

// The state goes with T, not with the PC's bit 0: a PC written in Thumb
// code keeps the core in Thumb state, and the step runs the Thumb
// instruction there. ARM state needs a word-aligned PC.
TEST_F(MachineTargetTest, APcWriteKeepsTheStateAndArmStateNeedsAWordAlignedPc)
{
    std::uint32_t wait = symbol("WaitRespFrame");
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, wait, 2, true));
    ASSERT_EQ(go().kind, Stop::Kind::Breakpoint);
    ASSERT_TRUE(target->setBreakpoint(BreakKind::Software, wait, 2, false));
    const std::uint32_t cpsr = target->readRegister(kCpsrIndex);
    ASSERT_NE(cpsr & kCpsrT, 0U) << "the firmware's code is Thumb";
    ASSERT_TRUE(target->writeRegister(15, wait));
    EXPECT_EQ(target->readRegister(kCpsrIndex), cpsr);
    ASSERT_EQ(go(true).kind, Stop::Kind::Step);
    EXPECT_EQ(pc(), wait + thumbLength(wait));

    const std::uint32_t at = pc();
    const std::uint32_t arm = cpsr & ~kCpsrT;
    const std::uint32_t halfway = (at & ~3U) + 2;
    ASSERT_TRUE(target->writeRegister(15, halfway));
    EXPECT_FALSE(target->writeRegister(kCpsrIndex, arm)) << "ARM state at a PC that is not word-aligned";
    ASSERT_TRUE(target->writeRegister(15, halfway - 2));
    ASSERT_TRUE(target->writeRegister(kCpsrIndex, arm));
    EXPECT_FALSE(target->writeRegister(15, halfway)) << "in ARM state";
    EXPECT_EQ(pc(), halfway - 2);
}

// The register writes that once stopped the engine, sent as a debugger
// sends them: User mode, then a mode field of 0 or 5, by 'P' and by 'G'.
// Each is refused with E03; the run goes on.
TEST_F(MachineTargetTest, TheDebuggersRegisterWritesNeverStopTheEngine)
{
    testing_fakes::FakeChannel channel;
    Session session(*target, channel);
    auto reply = [&session](const std::string &payload) { return session.handle(payload).value_or("<none>"); };
    const std::string cpsr = reply("p19");
    ASSERT_EQ(cpsr.size(), 8U);
    char user[16];
    std::snprintf(user, sizeof user, "%08x", (target->readRegister(kCpsrIndex) & ~kModeMask) | 0x10U);
    EXPECT_EQ(reply(std::string("P19=") + user), "OK");
    EXPECT_EQ(reply("P19=00000000"), "E03");
    EXPECT_EQ(reply("P19=00000005"), "E03");
    EXPECT_EQ(reply("P19=00000010"), "E03") << "E cleared";
    const std::string g = reply("g");
    ASSERT_EQ(g.size(), static_cast<std::size_t>(kRegisterCount) * 8);
    EXPECT_EQ(reply("G" + g.substr(0, 15 * 8) + "00000000" + "00000000"), "E03");
    EXPECT_EQ(reply("g"), g);
    EXPECT_EQ(reply("G" + g), "OK");
    EXPECT_EQ(reply("P19=" + cpsr), "OK");
    char breakpoint[32];
    std::snprintf(breakpoint, sizeof breakpoint, "Z0,%x,2", symbol("WaitRespFrame"));
    EXPECT_EQ(reply(breakpoint), "OK");
    EXPECT_EQ(reply("c"), "T05thread:1;");
}

TEST_F(MachineTargetTest, FaultEndsTheRunForGood)
{
    std::string path = std::string(BMS_EMU_IMAGE_DIR) + "/fault2.elf";  // a read of unmapped memory
    target.reset();
    machine.reset();
    board.reset();
    if (!load(path)) {
        GTEST_SKIP() << "no test image " << path;
    }
    Stop s = go();
    ASSERT_EQ(s.kind, Stop::Kind::Fault);
    EXPECT_EQ(s.signal, 11);
    EXPECT_NE(s.message.find("unmapped read"), std::string::npos) << s.message;
    Cycles at = machine->cycles();
    Stop again = go();
    EXPECT_EQ(again.kind, Stop::Kind::Fault);
    EXPECT_EQ(again.message, s.message);
    EXPECT_EQ(machine->cycles(), at);
}

}  // namespace
}  // namespace emu::gdb
