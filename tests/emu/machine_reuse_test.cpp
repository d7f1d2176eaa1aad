// SPDX-License-Identifier: Apache-2.0
// A machine built on an earlier machine's memory, engine, buffer of
// decoded instructions and busy waits runs the image exactly as a new one
// (the earlier machine's breakpoints, watchpoints, peripherals and decoded
// instructions gone with it); a checkpoint of a halted machine brings back
// the registers of every mode and RAM, and is refused once the core ran or
// flash was written.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <memory>
#include <string>

#include "emu/elf_image.h"
#include "emu/machine.h"
#include "runner.h"
#include "runner/standard_board.h"

namespace emu {
namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// The target image on a board of its own, fast, its console in a file.
struct ImageRun {
    explicit ImageRun(const ElfImage &image, Machine::Parts parts = {})
        : console(std::tmpfile()),
          board(std::make_unique<runner::StandardBoard>(options(), console.get())),
          machine(std::make_unique<Machine>(*board, image, board->application(), std::move(parts)))
    {
    }
    ~ImageRun()
    {
        machine.reset();
        board.reset();
    }
    static runner::RunOptions options()
    {
        runner::RunOptions o;
        o.fast = true;
        o.samples = runner::defaultSamples();
        return o;
    }
    // Runs until the second pass line, then a little more.
    void twoPasses()
    {
        while (board->passesPrinted() < 2) {
            RunResult r = machine->run(machine->cycles() + Cycles{1'000'000});
            ASSERT_EQ(r.reason, RunResult::Reason::CycleLimit) << r.message;
        }
    }
    std::string consoleText() { return emu_test::fileText(console.get()); }

    std::unique_ptr<std::FILE, FileCloser> console;
    std::unique_ptr<runner::StandardBoard> board;
    std::unique_ptr<Machine> machine;
};

class MachineReuse : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!emu_test::imageExists(BMS_TARGET_IMAGE_PATH)) {
            GTEST_SKIP() << "no target image " << BMS_TARGET_IMAGE_PATH;
        }
        image = std::make_unique<ElfImage>(ElfImage::load(BMS_TARGET_IMAGE_PATH));
    }
    std::unique_ptr<ElfImage> image;
};

TEST_F(MachineReuse, AMachineOnAnEarlierOnesPartsRunsAsANewOne)
{
    ImageRun fresh(*image);
    fresh.twoPasses();

    // The earlier machine stopped at a breakpoint, with a watchpoint and a
    // word of RAM written, and with the code in flash changed or not (the
    // engine keeps what it translated from flash only when not).
    for (bool flashWritten : {false, true}) {
        SCOPED_TRACE(flashWritten ? "flash written" : "flash as loaded");
        auto used = std::make_unique<ImageRun>(*image);
        std::uint32_t wait = image->symbol("WaitRespFrame").value().address;
        std::uint32_t flag = image->symbol("UART_RX_RDY").value().address;
        used->machine->setBreakpoint(wait, true);
        used->machine->setWatchpoint(flag, 4, true, true, true);
        RunResult stop = used->machine->run();
        for (int i = 0; i < 100 && stop.reason == RunResult::Reason::Watchpoint; i++) {
            stop = used->machine->run();
        }
        ASSERT_EQ(stop.reason, RunResult::Reason::Breakpoint) << stop.message;
        ASSERT_TRUE(used->machine->writeMemory(flag, std::string("\x01\x02\x03\x04", 4)));
        if (!flashWritten) {
            // Code of the image run in the other state (as a debugger may
            // have it): decoded otherwise than any run of the image decodes
            // it. Its first instruction stores to flash, a fault.
            ASSERT_TRUE(used->machine->setReg(UC_ARM_REG_CPSR, used->machine->reg(UC_ARM_REG_CPSR) ^ kCpsrT));
            EXPECT_EQ(used->machine->step().reason, RunResult::Reason::Fault);
        } else {
            // An undefined instruction, translated as the core runs into it.
            used->machine->setBreakpoint(wait, false);
            ASSERT_TRUE(used->machine->writeMemory(wait, std::string("\xde\x00", 2)));
            ASSERT_EQ(used->machine->run().reason, RunResult::Reason::Fault);
        }
        const std::size_t polls = used->machine->pollLoops().size();
        Machine::Parts parts = Machine::partsOf(std::move(used->machine));
        EXPECT_EQ(parts.flashWritten, flashWritten);
        ASSERT_NE(parts.loops, nullptr);
        EXPECT_FALSE(parts.decoded.used.empty());
        const BusyWaits::Loops *loops = parts.loops.get();

        ImageRun again(*image, std::move(parts));
        // The loops found are the earlier machine's, not looked for again.
        EXPECT_EQ(again.machine->pollLoops().data(), loops->polls.data());
        EXPECT_EQ(again.machine->pollLoops().size(), polls);
        EXPECT_EQ(fresh.machine->pollLoops().size(), polls);
        again.twoPasses();
        EXPECT_EQ(again.consoleText(), fresh.consoleText());
        EXPECT_EQ(again.machine->cycles(), fresh.machine->cycles());
        for (int r : {UC_ARM_REG_PC, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_CPSR, UC_ARM_REG_R0}) {
            EXPECT_EQ(again.machine->reg(r), fresh.machine->reg(r)) << "register " << r;
        }
        EXPECT_EQ(again.machine->readMemory(0x08000000, 0x8000), fresh.machine->readMemory(0x08000000, 0x8000));
    }
}

TEST_F(MachineReuse, ACheckpointBringsBackRegistersOfEveryModeAndRam)
{
    ImageRun run(*image);
    Machine &m = *run.machine;
    const std::uint32_t cpsr = m.reg(UC_ARM_REG_CPSR);
    auto at = [&](std::uint32_t mode) { return (cpsr & ~0x1FU) | mode; };
    auto banked = [&] {
        std::string seen;
        for (std::uint32_t mode : {0x11U, 0x12U, 0x13U, 0x17U, 0x1BU, 0x1FU}) {
            m.setReg(UC_ARM_REG_CPSR, at(mode));
            for (int r : {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_SPSR, UC_ARM_REG_R8}) {
                seen += std::to_string(m.reg(r)) + ",";
            }
        }
        m.setReg(UC_ARM_REG_CPSR, cpsr);
        return seen;
    };
    const std::string before = banked();
    const auto ram = m.readMemory(0x08000000, 0x8000);
    auto checkpoint = m.checkpoint();

    for (std::uint32_t mode : {0x11U, 0x12U, 0x13U, 0x17U, 0x1BU, 0x1FU}) {
        m.setReg(UC_ARM_REG_CPSR, at(mode));
        m.setReg(UC_ARM_REG_SP, 0x08000100 + mode);
        m.setReg(UC_ARM_REG_LR, 0x200 + mode);
        m.setReg(UC_ARM_REG_SPSR, at(0x10));
        m.setReg(UC_ARM_REG_R8, mode);
    }
    m.setReg(UC_ARM_REG_PC, 0x100);
    ASSERT_TRUE(m.writeMemory(0x08000010, std::string(16, 'x')));
    ASSERT_NE(banked(), before);

    ASSERT_TRUE(m.restore(*checkpoint));
    EXPECT_EQ(m.reg(UC_ARM_REG_CPSR), cpsr);
    EXPECT_EQ(m.reg(UC_ARM_REG_PC), 0U);
    EXPECT_EQ(banked(), before);
    EXPECT_EQ(m.readMemory(0x08000000, 0x8000), ram);

    ASSERT_TRUE(m.writeMemory(0x100, std::string("\xde\x00", 2)));
    m.setReg(UC_ARM_REG_R0, 7);
    EXPECT_FALSE(m.restore(*checkpoint)) << "flash was written";
    EXPECT_EQ(m.reg(UC_ARM_REG_R0), 7U);

    auto again = m.checkpoint();
    m.run(Cycles{1000});
    const std::uint32_t pc = m.reg(UC_ARM_REG_PC);
    EXPECT_FALSE(m.restore(*again)) << "the core ran since";
    EXPECT_EQ(m.reg(UC_ARM_REG_PC), pc);
}

}  // namespace
}  // namespace emu
