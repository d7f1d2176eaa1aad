// SPDX-License-Identifier: Apache-2.0
// The emulated core with test images made for it, and the target image's
// delays with and without the accounting of their loops.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "emu/cycle_model.h"
#include "emu/elf_image.h"
#include "emu/machine.h"
#include "runner.h"
#include "runner/battery_monitor.h"
#include "runner/standard_board.h"

namespace emu {
namespace {

constexpr std::uint32_t kRam = 0x08000000;

// The cycle model the machines of these tests run on.
const CycleModel kModel = MachineConfig{}.cycleModel;

Cycles cyclesAt(sim::Nanos t) { return kModel.firstCycleAt(t); }

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// An image on a board whose console goes to a temporary file.
class MachineTest : public ::testing::Test {
protected:
    void load(const std::string &path, MachineConfig config = {}, runner::RunOptions options = {})
    {
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << "no image " << path;
        }
        machine.reset();  // before the board it runs on
        board.reset();
        console.reset(std::tmpfile());
        image = std::make_unique<ElfImage>(ElfImage::load(path));
        options.fast = true;
        board = std::make_unique<runner::StandardBoard>(options, console.get());
        machine = std::make_unique<Machine>(*board, *image, board->application(), config);
    }
    std::string consoleText() { return emu_test::fileText(console.get()); }
    std::uint32_t ram(std::uint32_t offset) { return machine->word(kRam + offset).value(); }
    // The address of the first halfword equal to code in the function name.
    std::uint32_t find(const char *name, const std::string &code)
    {
        auto f = image->symbol(name).value();
        std::uint32_t at = f.address;
        while (at < f.address + f.size && machine->readMemory(at, 2) != code) {
            at += 2;
        }
        return at;
    }

    std::unique_ptr<std::FILE, FileCloser> console;
    std::unique_ptr<ElfImage> image;
    std::unique_ptr<sim::Board> board;
    std::unique_ptr<Machine> machine;
};

// The timer interrupts a Thumb loop every 10 us: the handler runs in IRQ
// mode, sees the interrupted state in SPSR and LR, and returns into the
// loop without disturbing it.
TEST_F(MachineTest, InterruptEntryAndReturn)
{
    load(emu_test::testImage("irq.elf"));
    if (!machine) {
        return;
    }
    RunResult r = machine->run(Cycles{400'000});  // 5 ms
    ASSERT_EQ(r.reason, RunResult::Reason::CycleLimit) << r.message;
    std::uint32_t entries = ram(0x80);
    EXPECT_GE(entries, 450U);
    EXPECT_LE(entries, 500U);
    auto loop = image->symbol("loop").value();
    for (std::uint32_t n = 0; n < 16; n++) {
        SCOPED_TRACE("entry " + std::to_string(n));
        std::uint32_t spsr = ram(0x100 + 16 * n);
        std::uint32_t lr = ram(0x104 + 16 * n);
        std::uint32_t cpsr = ram(0x108 + 16 * n);
        std::uint32_t frc = ram(0x10C + 16 * n);
        EXPECT_EQ(spsr & 0x1FU, 0x1FU);  // interrupted in system mode
        EXPECT_NE(spsr & 0x20U, 0U);     // in Thumb state
        EXPECT_EQ(spsr & 0x80U, 0U);     // with IRQ unmasked
        EXPECT_EQ(cpsr & 0x1FU, 0x12U);  // the handler in IRQ mode
        EXPECT_NE(cpsr & 0x80U, 0U);
        EXPECT_EQ(cpsr & 0x20U, 0U);
        EXPECT_GE(lr - 4, loop.address);
        EXPECT_LT(lr - 4, loop.address + loop.size);
        // Taken within 1 us (5 counts) of the compare, 50 counts apart.
        EXPECT_GE(frc, 50 * (n + 1));
        EXPECT_LE(frc, 50 * (n + 1) + 5);
    }
    std::uint32_t r5 = machine->reg(UC_ARM_REG_R5);
    EXPECT_GT(r5, 1000U);
    EXPECT_EQ(machine->reg(UC_ARM_REG_R6), 2 * r5);
    EXPECT_EQ(machine->reg(UC_ARM_REG_R7), r5 + 1000);
}

// A run stopped at a cycle limit goes on from where it stopped: the same
// state as a run without the stop.
TEST_F(MachineTest, RunsCanBeResumed)
{
    load(emu_test::testImage("irq.elf"));
    if (!machine) {
        return;
    }
    for (Cycles limit{1000}; limit <= Cycles{200'000}; limit += Cycles{7919}) {
        ASSERT_EQ(machine->run(limit).reason, RunResult::Reason::CycleLimit);
    }
    ASSERT_EQ(machine->run(Cycles{200'000}).reason, RunResult::Reason::CycleLimit);
    std::uint32_t entries = ram(0x80);
    std::uint32_t r5 = machine->reg(UC_ARM_REG_R5);

    auto other = std::make_unique<runner::StandardBoard>(runner::RunOptions{}, console.get());
    Machine once(*other, *image, other->application());
    ASSERT_EQ(once.run(Cycles{200'000}).reason, RunResult::Reason::CycleLimit);
    EXPECT_EQ(once.word(kRam + 0x80), entries);
    EXPECT_EQ(once.reg(UC_ARM_REG_R5), r5);
    EXPECT_EQ(once.cycles(), machine->cycles());
}

// What a debugger drives: run to an address, step one instruction, patch
// code, and stop a run from outside.
TEST_F(MachineTest, RunToAnAddressAndStep)
{
    load(emu_test::testImage("irq.elf"));
    if (!machine) {
        return;
    }
    auto handler = image->symbol("handler").value();
    ASSERT_EQ(machine->runUntil({handler.address}, Cycles{100'000}).reason, RunResult::Reason::Breakpoint);
    EXPECT_EQ(machine->reg(UC_ARM_REG_PC), handler.address);
    EXPECT_EQ(machine->reg(UC_ARM_REG_CPSR) & 0x1FU, 0x12U);  // taken: in IRQ mode
    std::uint32_t entries = ram(0x80);
    // The handler's first instruction pushes six registers.
    std::uint32_t sp = machine->reg(UC_ARM_REG_SP);
    Cycles before = machine->cycles();
    ASSERT_EQ(machine->step().reason, RunResult::Reason::Stepped);
    EXPECT_EQ(machine->reg(UC_ARM_REG_PC), handler.address + 4);
    EXPECT_EQ(machine->reg(UC_ARM_REG_SP), sp - 24);
    EXPECT_EQ(machine->cycles() - before, kModel.issue() + kModel.transfer() * 6);
    // Resumed, the next stop there is the next entry.
    ASSERT_EQ(machine->runUntil({handler.address}, Cycles{100'000}).reason, RunResult::Reason::Breakpoint);
    EXPECT_EQ(ram(0x80), entries + 1);
}

TEST_F(MachineTest, PatchedCodeRuns)
{
    load(emu_test::testImage("irq.elf"));
    if (!machine) {
        return;
    }
    // The loop's "adds r5, #1" becomes "adds r5, #2": r5 and r6 now grow
    // alike.
    std::uint32_t at = find("loop", std::string("\x35\x01", 2));  // adds r5, #1
    ASSERT_EQ(machine->run(Cycles{100'000}).reason, RunResult::Reason::CycleLimit);
    ASSERT_EQ(machine->runUntil({at}, Cycles{200'000}).reason, RunResult::Reason::Breakpoint);
    std::uint32_t r5 = machine->reg(UC_ARM_REG_R5);
    std::uint32_t r6 = machine->reg(UC_ARM_REG_R6);
    ASSERT_EQ(r6, 2 * r5);
    ASSERT_EQ(machine->readMemory(at, 2), std::string("\x35\x01", 2));
    ASSERT_TRUE(machine->writeMemory(at, std::string("\x35\x02", 2)));
    ASSERT_EQ(machine->run(Cycles{300'000}).reason, RunResult::Reason::CycleLimit);
    ASSERT_EQ(machine->runUntil({at}, Cycles{400'000}).reason, RunResult::Reason::Breakpoint);
    std::uint32_t grown = machine->reg(UC_ARM_REG_R5) - r5;
    EXPECT_GT(grown, 1000U);
    EXPECT_EQ(machine->reg(UC_ARM_REG_R6) - r6, grown);
    EXPECT_FALSE(machine->writeMemory(0x20000000, "x"));
}

// Code patched over an instruction that was decoded already runs as the
// new one: the loop's "adds r6, #2" becomes an IT that makes the next
// instruction conditional, where a breakpoint is not hit, and then "adds
// r6, #2" again, after which that breakpoint is hit.
TEST_F(MachineTest, PatchedCodeLosesTheOldInstructionsDecoding)
{
    load(emu_test::testImage("irq.elf"));
    if (!machine) {
        return;
    }
    std::uint32_t at = find("loop", std::string("\x35\x01", 2));  // adds r5, #1
    const std::string adds = std::string("\x36\x02", 2);          // adds r6, #2
    const std::string it = std::string("\xBF\xE8", 2);            // it al: one instruction
    ASSERT_EQ(machine->readMemory(at + 2, 2), adds);
    ASSERT_EQ(machine->runUntil({at}, Cycles{100'000}).reason, RunResult::Reason::Breakpoint);
    ASSERT_EQ(machine->runUntil({at + 4, at}, Cycles{200'000}).reason, RunResult::Reason::Breakpoint);
    EXPECT_EQ(machine->reg(UC_ARM_REG_PC), at + 4);

    ASSERT_TRUE(machine->writeMemory(at + 2, it));
    ASSERT_EQ(machine->runUntil({at}, Cycles{300'000}).reason, RunResult::Reason::Breakpoint);
    ASSERT_EQ(machine->runUntil({at + 4, at}, Cycles{400'000}).reason, RunResult::Reason::Breakpoint);
    EXPECT_EQ(machine->reg(UC_ARM_REG_PC), at) << "inside the IT block";

    ASSERT_TRUE(machine->writeMemory(at + 2, adds));
    ASSERT_EQ(machine->runUntil({at + 4, at}, Cycles{500'000}).reason, RunResult::Reason::Breakpoint);
    EXPECT_EQ(machine->reg(UC_ARM_REG_PC), at + 4) << "no IT block any more";
}

TEST_F(MachineTest, StopRequestedFromOutside)
{
    load(emu_test::testImage("console.elf"));
    if (!machine) {
        return;
    }
    machine->onConsole = [this](const char *, std::size_t) { machine->requestStop(); };
    RunResult r = machine->run(Cycles{100'000});
    EXPECT_EQ(r.reason, RunResult::Reason::Interrupted);
    EXPECT_LT(machine->cycles(), Cycles{100'000});
    machine->onConsole = nullptr;
    EXPECT_EQ(machine->run(Cycles{100'000}).reason, RunResult::Reason::CycleLimit);
    EXPECT_EQ(consoleText(), "arm\nthumb\nzero\nc\n");
}

TEST_F(MachineTest, BigEndianThroughThePeripheralBus)
{
    load(emu_test::testImage("bus.elf"));
    if (!machine) {
        return;
    }
    ASSERT_EQ(machine->run(Cycles{10'000}).reason, RunResult::Reason::CycleLimit);
    ASSERT_EQ(ram(24), 1U);
    EXPECT_EQ(ram(0), 0x11223344U);
    EXPECT_EQ(ram(4), 0x11223344U);  // bytes loaded from offsets 0-3
    EXPECT_EQ(ram(8), 0x1122U);
    EXPECT_EQ(ram(12), 0x3344U);
    EXPECT_EQ(ram(16), 0x11AA3344U);
    EXPECT_EQ(ram(20), 0x11AABEEFU);
}

TEST_F(MachineTest, SemihostingConsoleFromArmAndThumb)
{
    load(emu_test::testImage("console.elf"));
    if (!machine) {
        return;
    }
    std::string tapped;
    machine->onConsole = [&](const char *text, std::size_t n) { tapped.append(text, n); };
    ASSERT_EQ(machine->run(Cycles{100'000}).reason, RunResult::Reason::CycleLimit);
    EXPECT_EQ(consoleText(), "arm\nthumb\nzero\nc\n");
    EXPECT_EQ(tapped, consoleText());
    EXPECT_EQ(ram(0x40), 1U);  // the handle of ":tt"
    EXPECT_EQ(ram(0x80), 0U);  // nothing left unwritten
    EXPECT_EQ(ram(0x84), 0U);
}

// An idle loop (a branch to itself) is accounted to the next event, not run.
TEST_F(MachineTest, IdleLoopWaitsForTheNextEvent)
{
    MachineConfig config;
    config.quietLimit = sim::milliseconds(5);
    load(emu_test::testImage("bus.elf"), config);
    if (!machine) {
        return;
    }
    RunResult r = machine->run();
    EXPECT_EQ(r.reason, RunResult::Reason::Fault);
    EXPECT_NE(r.message.find("no progress: the firmware printed nothing for 0.005 s"), std::string::npos) << r.message;
    EXPECT_GE(machine->cycles(), cyclesAt(sim::milliseconds(5)));
    EXPECT_LT(machine->cycles(), cyclesAt(sim::milliseconds(5)) + Cycles{10});
}

// WFI sleeps until the next interrupt, also across a stop at a cycle limit:
// the code after it runs once per interrupt.
TEST_F(MachineTest, WfiSleepsUntilAnInterrupt)
{
    load(emu_test::testImage("wfi.elf"));
    if (!machine) {
        return;
    }
    Cycles step = cyclesAt(sim::microseconds(37));
    for (Cycles limit = step; limit <= cyclesAt(sim::milliseconds(2)); limit += step) {
        ASSERT_EQ(machine->run(limit).reason, RunResult::Reason::CycleLimit);
        EXPECT_EQ(ram(0x84), ram(0x80));  // one wake-up per interrupt, none of its own
    }
    EXPECT_GE(ram(0x80), 19U);  // 100 us apart
    EXPECT_LE(ram(0x80), 20U);
}

// The serial module raises its transmit interrupt when the holding
// register empties, and the sleeping core takes it then: nothing polls the
// module. The first two bytes go at once (shift and holding register), each
// next one when the byte before it has left, 10 bits of 4 us later.
TEST_F(MachineTest, TransmitInterruptTakenWhenTheHoldingRegisterEmpties)
{
    load(emu_test::testImage("txirq.elf"));
    if (!machine) {
        return;
    }
    RunResult r = machine->run(cyclesAt(sim::milliseconds(1)));
    ASSERT_EQ(r.reason, RunResult::Reason::CycleLimit) << r.message;
    ASSERT_EQ(ram(0x80), 8U);
    constexpr std::uint32_t kByteCounts = 200;  // 40 us at 5 MHz
    EXPECT_LE(ram(0x104) - ram(0x100), 10U);    // the handler's own time: within 2 us
    // The first byte starts one idle bit (20 counts) after the pin is
    // the module's, from power-on.
    EXPECT_GE(ram(0x108) - ram(0x104), kByteCounts);
    EXPECT_LE(ram(0x108) - ram(0x104), kByteCounts + 20);
    for (std::uint32_t n = 3; n < 8; n++) {
        SCOPED_TRACE("entry " + std::to_string(n));
        std::uint32_t gap = ram(0x100 + 4 * n) - ram(0x100 + 4 * (n - 1));
        EXPECT_GE(gap, kByteCounts - 1);
        EXPECT_LE(gap, kByteCounts + 1);
    }
}

// The per-pass cost of a delay loop, measured by running it, is what the
// machine accounts for a skipped pass.
TEST_F(MachineTest, DelayLoopCostMeasuredByRunning)
{
    MachineConfig config;
    config.skipDelays = false;
    load(emu_test::testImage("delay_no_irq.elf"), config);
    if (!machine) {
        return;
    }
    ASSERT_TRUE(machine->probe("delayus"));
    ASSERT_TRUE(machine->probe("delayms"));
    ASSERT_EQ(machine->run(cyclesAt(sim::milliseconds(5))).reason, RunResult::Reason::CycleLimit);
    ASSERT_EQ(ram(0x84), 1U);
    EXPECT_EQ(machine->passesSkipped(), 0U);
    const auto &us = machine->calls("delayus");
    ASSERT_EQ(us.size(), 3U);
    // A pass: five instructions, two of them loads or stores, and the
    // branch back.
    const Cycles perPass = kModel.issue() * 5 + kModel.transfer() * 2 + kModel.takenBranch();
    EXPECT_EQ(machine->countdownLoop("delayus").value().cyclesPerPass, perPass);
    EXPECT_EQ(machine->countdownLoop("delayms").value().cyclesPerPass, perPass);
    auto length = [](const Call &c) { return c.exit - c.entry; };
    EXPECT_EQ(length(us[1]) - length(us[0]), perPass * ((250 - 50) * 9));
    EXPECT_EQ(length(us[0]) - length(us[2]), perPass * ((50 - 7) * 9));
    // delayms(3): 3 * 8400 + 1 passes and a few instructions around them.
    Cycles ms = length(machine->calls("delayms").at(0));
    EXPECT_GE(ms, perPass * (3 * 8400 + 1));
    EXPECT_LE(ms, perPass * (3 * 8400 + 1) + Cycles{20});
}

// Accounting the passes instead of running them changes nothing: every call
// starts and ends at the same cycle, and the timer interrupts that come
// during the delays are taken at the same cycles.
TEST_F(MachineTest, SkippedDelaysAreCycleExact)
{
    for (const char *name : {"delay_no_irq.elf", "delay.elf"}) {
        SCOPED_TRACE(name);
        std::vector<Call> calls[2];
        std::uint32_t interrupts[2] = {};
        std::uint64_t skipped[2] = {};
        Cycles accounted[2];
        Cycles perPass;
        for (int skip = 0; skip < 2; skip++) {
            MachineConfig config;
            config.skipDelays = skip == 1;
            load(emu_test::testImage(name), config);
            if (!machine) {
                return;
            }
            machine->probe("delayus");
            machine->probe("delayms");
            ASSERT_EQ(machine->run(cyclesAt(sim::milliseconds(5))).reason, RunResult::Reason::CycleLimit);
            ASSERT_EQ(ram(0x84), 1U);
            calls[skip] = machine->calls("delayus");
            calls[skip].push_back(machine->calls("delayms").at(0));
            interrupts[skip] = ram(0x80);
            skipped[skip] = machine->passesSkipped();
            accounted[skip] = machine->cyclesAccounted();
            perPass = machine->countdownLoop("delayus").value().cyclesPerPass;
        }
        EXPECT_EQ(skipped[0], 0U);
        EXPECT_GT(skipped[1], 20000U);
        // The cycles accounted instead of run are the passes skipped, and
        // nothing else differs between the two runs.
        EXPECT_EQ(accounted[1] - accounted[0], perPass * skipped[1]);
        EXPECT_EQ(interrupts[1], interrupts[0]);
        ASSERT_EQ(calls[1].size(), calls[0].size());
        for (std::size_t i = 0; i < calls[0].size(); i++) {
            EXPECT_EQ(calls[1][i].entry, calls[0][i].entry) << "call " << i;
            EXPECT_EQ(calls[1][i].exit, calls[0][i].exit) << "call " << i;
        }
    }
    EXPECT_GE(ram(0x80), 30U);  // interrupts came during the 3.3 ms of delays
}

// The target image: its delay routines' loops are found, and a run with the
// loops accounted writes the same frame log, byte for byte, as one that runs
// them, also with an answer arriving (interrupts) during the long delay.
// Every timeout moves the response wait's limit out by 10 ms, so with no
// answers the silence between two lines grows without bound; a wait that
// lasts until its compare event is progress, not a hang.
TEST_F(MachineTest, LongResponseWaitsAreNotAHang)
{
    MachineConfig config;
    // Passes without answers are 1005 ms + 10 ms per earlier timeout apart:
    // the tenth one already outlasts this limit.
    config.quietLimit = sim::milliseconds(1100);
    runner::RunOptions options;
    options.samples = runner::defaultSamples();
    options.scenario = device::parseScenario(R"({"repeat": true, "passes": [{"fault": "no-answer"}]})");
    load(BMS_TARGET_IMAGE_PATH, config, options);
    if (!machine) {
        return;
    }
    RunResult r = machine->run(cyclesAt(sim::seconds(30)));
    EXPECT_EQ(r.reason, RunResult::Reason::CycleLimit) << r.message;
    EXPECT_GE(board->passesPrinted(), 20U);
}

// The target image's delays last what the runners' description of the
// firmware says, to the cycle: the figure the virtual microcontroller's
// delays take their length from. Every call from power-on through two
// passes, with the loops run and with them accounted.
TEST_F(MachineTest, TargetImageDelaysLastTheSharedFigure)
{
    const runner::TargetDelays delays = runner::targetDelays();
    EXPECT_EQ(delays.coreHz, kModel.coreHz());
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "loops accounted" : "loops run");
        MachineConfig config;
        config.skipDelays = skip;
        runner::RunOptions options;
        options.samples = runner::defaultSamples();
        load(BMS_TARGET_IMAGE_PATH, config, options);
        if (!machine) {
            return;
        }
        ASSERT_TRUE(machine->probe("delayms"));
        ASSERT_TRUE(machine->probe("delayus"));
        const Cycles perPass = kModel.issue() * 5 + kModel.transfer() * 2 + kModel.takenBranch();
        EXPECT_EQ(machine->countdownLoop("delayms").value().cyclesPerPass, Cycles{delays.ms.cyclesPerPass});
        EXPECT_EQ(machine->countdownLoop("delayus").value().cyclesPerPass, Cycles{delays.us.cyclesPerPass});
        EXPECT_EQ(perPass, Cycles{delays.ms.cyclesPerPass});
        ASSERT_EQ(machine->run(cyclesAt(sim::milliseconds(skip ? 2100 : 60))).reason, RunResult::Reason::CycleLimit);
        for (const auto &[name, cost] : {std::pair{"delayms", delays.ms}, std::pair{"delayus", delays.us}}) {
            const auto &calls = machine->calls(name);
            ASSERT_GE(calls.size(), 3U) << name;
            for (std::size_t i = 0; i < calls.size(); i++) {
                if (calls[i].exit == Cycles{}) {
                    continue;  // still running when the run stopped
                }
                EXPECT_EQ((calls[i].exit - calls[i].entry).count(), cost.cycles(calls[i].arg0))
                    << name << "(" << calls[i].arg0 << "), call " << i;
            }
        }
    }
}

// Polling loops accounted instead of run change nothing: every wait for the
// interrupt's flag and every byte sent after polling TXRDY starts and ends
// at the same cycle, the counter read after each wait is the same, and so
// are the interrupts.
TEST_F(MachineTest, SkippedPollsAreCycleExact)
{
    std::vector<Call> calls[2][2];
    std::vector<std::uint32_t> records[2];
    std::uint32_t interrupts[2] = {};
    for (int skip = 0; skip < 2; skip++) {
        MachineConfig config;
        config.skipPolls = skip == 1;
        load(emu_test::testImage("poll.elf"), config);
        if (!machine) {
            return;
        }
        ASSERT_EQ(machine->pollLoops().size(), 2U);
        ASSERT_TRUE(machine->probe("waitFlag"));
        ASSERT_TRUE(machine->probe("sendByte"));
        ASSERT_EQ(machine->run(cyclesAt(sim::milliseconds(4))).reason, RunResult::Reason::CycleLimit);
        ASSERT_EQ(ram(0x84), 1U);
        calls[skip][0] = machine->calls("waitFlag");
        calls[skip][1] = machine->calls("sendByte");
        for (std::uint32_t n = 0; n < 40; n++) {
            records[skip].push_back(ram(0x100 + 4 * n));
        }
        interrupts[skip] = ram(0x80);
        if (skip == 0) {
            EXPECT_EQ(machine->pollPassesSkipped(), 0U);
        } else {
            EXPECT_GT(machine->pollPassesSkipped(), 1000U);
        }
    }
    EXPECT_EQ(records[1], records[0]);
    EXPECT_EQ(interrupts[1], interrupts[0]);
    EXPECT_GE(interrupts[0], 60U);  // 37 us apart, also while the bytes go out
    for (int f = 0; f < 2; f++) {
        ASSERT_EQ(calls[0][f].size(), f == 0 ? 40U : 24U);
        ASSERT_EQ(calls[1][f].size(), calls[0][f].size());
        for (std::size_t i = 0; i < calls[0][f].size(); i++) {
            EXPECT_EQ(calls[1][f][i].entry, calls[0][f][i].entry) << "function " << f << " call " << i;
            EXPECT_EQ(calls[1][f][i].exit, calls[0][f][i].exit) << "function " << f << " call " << i;
        }
    }
    // The third byte waits for the transmitter (the first is shifting, the
    // second in the holding register): the polls ran.
    EXPECT_GT(calls[0][1][2].exit - calls[0][1][2].entry, cyclesAt(sim::microseconds(30)));
}

// The target image: its delay routines' loops and its polling loops are
// found, and runs with the loops accounted write the same frame log and
// waveform, byte for byte, as one that runs them, also with an answer
// arriving (interrupts) during the long delay; every call of the busy-wait
// routines and of the response wait starts and ends at the same cycle.
TEST_F(MachineTest, TargetImageBusyWaitsAccountedExactly)
{
    struct Variant {
        bool skipDelays, skipPolls;
    };
    const Variant variants[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    const char *functions[] = {"delayms", "delayus", "WaitRespFrame", "sciSend"};
    std::string frames[4], waves[4];
    std::vector<Call> calls[4][4];
    // A folder of its own, so that runs of this test in two builds at once
    // cannot share files.
    std::string tmpl = (std::filesystem::temp_directory_path() / "bms-emu-delays-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    std::filesystem::path dir = tmpl;
    std::string scenario = (dir / "late.json").string();
    std::FILE *f = std::fopen(scenario.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"passes": [{"fault": "late", "delay_ms": 12}]})", f);
    std::fclose(f);
    for (int v = 0; v < 4; v++) {
        runner::RunOptions options;
        options.samples = runner::defaultSamples();
        options.scenario = device::loadScenario(scenario);
        const std::string framesPath = (dir / ("bms-emu-frames-" + std::to_string(v) + ".log")).string();
        const std::string vcdPath = (dir / ("bms-emu-" + std::to_string(v) + ".vcd")).string();
        options.recorders = {{"frames", framesPath}, {"vcd", vcdPath}};
        MachineConfig config;
        config.skipDelays = variants[v].skipDelays;
        config.skipPolls = variants[v].skipPolls;
        load(BMS_TARGET_IMAGE_PATH, config, options);
        if (!machine) {
            return;
        }
        const Cycles perPass = kModel.issue() * 5 + kModel.transfer() * 2 + kModel.takenBranch();
        EXPECT_EQ(machine->countdownLoop("delayms").value().cyclesPerPass, perPass);
        EXPECT_EQ(machine->countdownLoop("delayus").value().cyclesPerPass, perPass);
        // Among them the response wait's and the transmitter's.
        std::string heads;
        for (const PollLoop &l : machine->pollLoops()) {
            heads += image->describe(l.head) + " ";
        }
        EXPECT_NE(heads.find("(WaitRespFrame+"), std::string::npos) << heads;
        EXPECT_NE(heads.find("(sciSend+"), std::string::npos) << heads;
        for (const char *fn : functions) {
            ASSERT_TRUE(machine->probe(fn)) << fn;
        }
        // The first pass, its one-second delay and the second pass's answer.
        ASSERT_EQ(machine->run(cyclesAt(sim::milliseconds(1000))).reason, RunResult::Reason::CycleLimit);
        EXPECT_EQ(machine->passesSkipped() > 0, variants[v].skipDelays);
        EXPECT_EQ(machine->pollPassesSkipped() > 0, variants[v].skipPolls);
        for (int fn = 0; fn < 4; fn++) {
            calls[v][fn] = machine->calls(functions[fn]);
        }
        machine.reset();
        board.reset();  // closes the logs
        frames[v] = emu_test::readFile(framesPath);
        waves[v] = emu_test::readFile(vcdPath);
    }
    std::filesystem::remove_all(dir);
    EXPECT_NE(frames[0].find(" RX "), std::string::npos);
    for (int v = 1; v < 4; v++) {
        SCOPED_TRACE("variant " + std::to_string(v));
        EXPECT_EQ(frames[v], frames[0]);
        EXPECT_EQ(waves[v], waves[0]);
        for (int fn = 0; fn < 4; fn++) {
            ASSERT_EQ(calls[v][fn].size(), calls[0][fn].size()) << functions[fn];
            for (std::size_t i = 0; i < calls[0][fn].size(); i++) {
                EXPECT_EQ(calls[v][fn][i].entry, calls[0][fn][i].entry) << functions[fn] << " call " << i;
                EXPECT_EQ(calls[v][fn][i].exit, calls[0][fn][i].exit) << functions[fn] << " call " << i;
            }
        }
    }
}

}  // namespace
}  // namespace emu
