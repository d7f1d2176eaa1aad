// SPDX-License-Identifier: Apache-2.0
// A fatal signal of the process, in a child: every open recorder file
// keeps its whole lines and nothing of a line begun, the console its
// buffer when the program raised the signal itself, standard error one
// line naming the signal and what the program was doing, and the signal
// ends the process.
#include "runner/fatal_signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "sim/fatal_signal.h"
#include "sim/output_file.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

namespace {

struct Case {
    const char *name;
    bool sentByAnother;  // SIGABRT from another process rather than abort()
};

// Failure messages name the case, not the bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class FatalSignal : public test_support::ScratchFolderTest, public testing::WithParamInterface<Case> {
protected:
    FatalSignal() : ScratchFolderTest("bms-fatal") {}

    // The child: writes, then ends by the signal; never returns.
    [[noreturn]] void child(int ready)
    {
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        int err = open(file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        std::FILE *console = std::fopen(file("console").c_str(), "w");
        std::setvbuf(console, nullptr, _IOFBF, 4096);
        std::fputs("Pass 1\nPass 2\n", console);
        sim::OutputFile log(file("log").string());
        sim::OutputFile other(file("other").string());
        log.write("a 1\na 2\na 3 not yet who");
        other.write("b 1\n");
        other.flush();
        other.write("b 2\n");
        runner::saveOutputsOnFatalSignals("fatal-test", console);
        sim::FatalContext outer("the test ran");
        {
            sim::FatalContext inner("the test wrote");
        }
        if (GetParam().sentByAnother) {
            (void)!write(ready, "x", 1);
            while (true) {
                pause();
            }
        }
        std::abort();
    }
};

TEST_P(FatalSignal, LeavesTheWholeLinesAndOneLineOnStandardError)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        child(ready[1]);
    }
    close(ready[1]);
    if (GetParam().sentByAnother) {
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        kill(pid, SIGABRT);
    }
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_EQ(test_support::readFile(file("log")), "a 1\na 2\n");
    EXPECT_EQ(test_support::readFile(file("other")), "b 1\nb 2\n");
    // stdio may be called only when the program raised the signal itself.
    EXPECT_EQ(test_support::readFile(file("console")), GetParam().sentByAnother ? "" : "Pass 1\nPass 2\n");
    EXPECT_EQ(test_support::readFile(file("stderr")),
              "fatal-test: fatal signal SIGABRT (abort) while the test ran; the outputs are complete up to their last "
              "whole line\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, FatalSignal, testing::Values(Case{"abort", false}, Case{"sent", true}),
                         [](const testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

}  // namespace
