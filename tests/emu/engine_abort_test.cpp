// SPDX-License-Identifier: Apache-2.0
// An abort inside the emulator's engine while a run records, in a child
// process: each recorder keeps every whole line it had, the console its
// lines, standard error gets one line naming the abort, and the process
// ends by SIGABRT. The abort is the engine's own assertion, reached by
// writing it a CPSR with a mode the core does not have (the machine never
// does: this engine is the test's own).
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/engine.h"
#include "emu/guest_memory.h"
#include "emu/machine.h"
#include "runner.h"
#include "runner/fatal_signals.h"
#include "runner/standard_board.h"
#include "sim/fatal_signal.h"

namespace emu {
namespace {

struct Output {
    const char *name;
    std::size_t heldBack;  // lines a recorder may hold back at the end
};
constexpr Output kOutputs[] = {
    {"frames", 3},
    {"vcd", 256},
    {"report", 0},
    {"console", 0},
};
constexpr sim::Nanos kVcdTick = sim::Nanos{100};  // the waveform's time unit

class EngineAbort : public emu_test::ScratchTest {
protected:
    // Runs the image for three passes and a little more, recording into
    // files named after name; then the run ends at once by the engine's
    // abort, or as a run ends (finish).
    [[noreturn]] void child(const std::string &name, bool abortInTheEngine)
    {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        int err = open(file(name + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        ElfImage image = ElfImage::load(BMS_TARGET_IMAGE_PATH);
        runner::RunOptions options;
        options.fast = true;
        options.samples = runner::defaultSamples();
        options.recorders = {{"frames", file(name + ".frames").string()},
                             {"vcd", file(name + ".vcd").string()},
                             {"report", file(name + ".report").string()}};
        std::FILE *console = std::fopen(file(name + ".console").c_str(), "w");
        runner::StandardBoard board(options, console);
        Machine machine(board, image, board.application());
        runner::saveOutputsOnFatalSignals("engine-test", console);
        // Three passes, then into the fourth pass's answer.
        while (board.passesPrinted() < 3) {
            machine.run(machine.cycles() + Cycles{100'000});
        }
        machine.runUntil({image.symbol("WaitRespFrame").value().address});
        machine.run(machine.cycles() + Cycles{20'000});
        std::FILE *present = std::fopen(file(name + ".present").c_str(), "w");
        std::fprintf(present, "%llu\n", static_cast<unsigned long long>(board.scheduler().now().count()));
        std::fclose(present);
        if (abortInTheEngine) {
            GuestMemory memory(image);
            Engine engine(memory);
            sim::FatalContext doing("the test's engine took a CPSR");
            for (std::uint32_t mode : {0x10U, 0x00U}) {
                std::uint32_t cpsr = (engine.reg(UC_ARM_REG_CPSR) & ~kCpsrModeMask) | mode;
                uc_reg_write(engine.get(), UC_ARM_REG_CPSR, &cpsr);
            }
            _exit(3);  // the engine did not abort
        }
        _exit(board.reportEnd(board.finish()));
    }

    int runChild(const std::string &name, bool abortInTheEngine)
    {
        pid_t pid = fork();
        if (pid == 0) {
            child(name, abortInTheEngine);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return status;
    }
};

TEST_F(EngineAbort, LeavesEveryRecorderCompleteUpToItsLastWholeLine)
{
    if (!emu_test::imageExists(BMS_TARGET_IMAGE_PATH)) {
        GTEST_SKIP() << "no target image " << BMS_TARGET_IMAGE_PATH;
    }
    int finished = runChild("finished", false);
    ASSERT_TRUE(WIFEXITED(finished) && WEXITSTATUS(finished) == 0) << finished;
    int aborted = runChild("aborted", true);
    ASSERT_TRUE(WIFSIGNALED(aborted)) << "exit status " << WEXITSTATUS(aborted);
    EXPECT_EQ(WTERMSIG(aborted), SIGABRT);
    EXPECT_EQ(emu_test::readFile(file("aborted.stderr")),
              "engine-test: fatal signal SIGABRT (abort) while the test's engine took a CPSR; the outputs are "
              "complete up to their last whole line\n");

    const sim::Nanos present{std::stoull(emu_test::readFile(file("aborted.present")))};
    for (const Output &output : kOutputs) {
        SCOPED_TRACE(output.name);
        std::string whole = emu_test::readFile(file(std::string("finished.") + output.name));
        std::string kept = emu_test::readFile(file(std::string("aborted.") + output.name));
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.back(), '\n');
        ASSERT_EQ(whole.compare(0, kept.size(), kept), 0) << "not the start of the finished run's";
        // What the finished run has more is what its recorders still held
        // back when it ended: lines waiting for an earlier one to be
        // complete, or the waveform's changes yet to come.
        std::vector<std::string> more = emu_test::splitLines(whole.substr(kept.size()));
        EXPECT_LE(more.size(), output.heldBack) << whole.substr(kept.size());
        if (output.name == std::string("vcd")) {
            for (const std::string &line : more) {
                if (line.front() == '#') {
                    EXPECT_GT(std::stoull(line.substr(1)) * kVcdTick, present) << line << " is not in the future";
                }
            }
        }
    }
    EXPECT_EQ(emu_test::splitLines(emu_test::readFile(file("aborted.report"))).size(), 4U) << "a head and 3 passes";
}

}  // namespace
}  // namespace emu
