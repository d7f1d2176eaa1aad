// The emulated machine as a debug target, on the target image: breakpoints
// (also inside the accounted delay loops), stepping, watchpoints on writes
// by the interrupt handlers, halting, and a fault of the run.
#include "gdb/machine_target.h"

#include <gtest/gtest.h>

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
