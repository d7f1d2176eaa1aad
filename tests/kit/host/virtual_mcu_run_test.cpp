// SPDX-License-Identifier: Apache-2.0
// The program on the virtual microcontroller, run by VirtualMcu::run: the
// run returns once the board's run has ended, from wherever the program
// was (its last pass line, a delay, a kit call that found a fault), with
// the outcome; the firmware and the runtime are fit for another run in the
// same process after it.
#include <stdexcept>
#include <string>

#include "mcu_fixture.h"
#include "test_support/files.h"

// The firmware's entry, renamed by the host build.
int firmware_main();

namespace bms_test {
namespace {

using sim::milliseconds;

// The firmware's whole run on a fresh board, as bms-sim runs it: its
// console and its outcome.
struct FirmwareRun {
    std::string console;
    sim::RunOutcome outcome;
};

FirmwareRun runFirmware(std::uint64_t passes)
{
    std::FILE *console = std::tmpfile();
    EXPECT_NE(console, nullptr);
    FirmwareRun r;
    {
        runner::RunOptions options = fastOptions();
        options.passes = passes;
        options.samples = runner::defaultSamples();
        runner::StandardBoard board(options, console, runner::batteryMonitorOnHost());
        host::VirtualMcu mcu(board);
        // What the target's start-up does before main.
        UART_RX_RDY = 0;
        RTI_TIMEOUT = 0;
        r.outcome = mcu.run(firmware_main);
        EXPECT_TRUE(board.finished());
    }
    r.console = test_support::fileText(console);
    std::fclose(console);
    return r;
}

TEST(VirtualMcuRun, TheFirmwareRunsToItsLastPassAndRunsAgainAlike)
{
    FirmwareRun first = runFirmware(3);
    EXPECT_EQ(first.outcome.reason, sim::EndReason::Passes);
    EXPECT_EQ(first.outcome.status, 0);
    EXPECT_EQ(first.outcome.passes, 3U);
    EXPECT_EQ(first.console, "Battery  Management System .\n"
                             "Pack Voltage= 29.600019\n"
                             "Pack Voltage= 29.600019\n"
                             "Pack Voltage= 29.600019\n");
    // Left in its delay after the third pass line, the firmware starts
    // afresh; the runtime's console holds no half line of the first run.
    FirmwareRun second = runFirmware(2);
    EXPECT_EQ(second.outcome.reason, sim::EndReason::Passes);
    EXPECT_EQ(second.console, first.console.substr(0, first.console.rfind("Pack")));
}

// A board with a scripted, silent peer and nothing scheduled.
class Program : public ScriptedLinkTest {
protected:
    // No bring-up: the programs below do what they need.
    void SetUp() override
    {
        UART_RX_RDY = 0;
        RTI_TIMEOUT = 0;
    }
};

// Programs of the tests' own, as the run's entry.
int waitForAnInterruptThatNeverComes()
{
    host::VirtualMcu::current().waitForNotification();
    return 0;
}

int returnAtOnce() { return 7; }

int delayForever()
{
    for (;;) {
        delayms(1000U);
    }
}

TEST_F(Program, AKitFaultEndsTheRunAsAFault)
{
    const sim::RunOutcome outcome = mcu.run(waitForAnInterruptThatNeverComes);
    EXPECT_EQ(outcome.reason, sim::EndReason::Fault);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.message, "virtual microcontroller: the program waits for an interrupt that nothing will raise");
}

TEST_F(Program, AMainThatReturnsEndsTheRunAsAFault)
{
    const sim::RunOutcome outcome = mcu.run(returnAtOnce);
    EXPECT_EQ(outcome.reason, sim::EndReason::Fault);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.message, "virtual microcontroller: the program returned from its main (with 7)");
}

// A stop from outside (the runner's, on a signal) while the program is in
// a delay: the run returns at the time of the stop.
TEST_F(Program, AStopInTheMiddleOfADelayEndsTheProgramThere)
{
    board.scheduler().at(milliseconds(2500), [this] { board.stop(sim::EndReason::Stopped, 130); });
    const sim::RunOutcome outcome = mcu.run(delayForever);
    EXPECT_EQ(outcome.reason, sim::EndReason::Stopped);
    EXPECT_EQ(outcome.status, 130);
    EXPECT_EQ(now(), milliseconds(2500));
}

// Outside run() the kit cannot end the program: a kit call once the run
// has stopped, and one with no virtual microcontroller, are errors of the
// caller.
TEST_F(Program, KitCallsOutsideTheRunAfterItStoppedAreRefused)
{
    board.stop(sim::EndReason::Stopped, 0);
    EXPECT_THROW(delayms(1U), std::logic_error);
    EXPECT_THROW(host::VirtualMcu::current().waitForNotification(), std::logic_error);
}

TEST(VirtualMcuRun, AKitCallWithNoBoardIsRefused) { EXPECT_THROW(delayms(1U), std::logic_error); }

}  // namespace
}  // namespace bms_test
