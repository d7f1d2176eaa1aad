// SPDX-License-Identifier: Apache-2.0
// The runners' outputs and the rest of their command line: an output that
// cannot be written (a full device, a closed standard output, a reader that
// has gone) is one line on standard error and a non-zero status, a signal
// ends the run with 128 + its number and complete logs, and --version,
// --help and the decimal --conversion-us behave as the README says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "runners.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

using options_test::Runner;
using options_test::runners;

// Where the child's standard output (or error) goes.
enum class Stdout { File, DevFull, Closed, BrokenPipe };

struct Child {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

class Outputs : public test_support::ScratchFolderTest, public testing::WithParamInterface<Runner> {
protected:
    Outputs() : ScratchFolderTest("bms-outputs") {}

    // The runner's arguments: the image first for the emulated board.
    std::vector<std::string> args(std::vector<std::string> rest) const
    {
        std::vector<std::string> all;
        if (GetParam().takesImage) {
            all.push_back(BMS_EMU_IMAGE);
        }
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    }

    bool canRun() const { return !GetParam().takesImage || fs::exists(BMS_EMU_IMAGE); }

    // Starts the runner; with a signal, sends it once the runner has
    // printed its first pass line (a paced run takes a second for it).
    // errWhere is where its standard error goes.
    Child run(const std::vector<std::string> &rest, Stdout where = Stdout::File, int signal = 0, bool withImage = true,
              Stdout errWhere = Stdout::File) const
    {
        std::vector<std::string> argv{GetParam().path};
        for (const auto &a : withImage ? args(rest) : rest) {
            argv.push_back(a);
        }
        std::vector<char *> cargv;
        for (auto &a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        const std::string out = file("stdout.txt").string();
        const std::string err = file("stderr.txt").string();
        std::vector<int> pipeEnds;  // the write ends the child gets, closed here after the start
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        auto route = [&](int fd, Stdout kind, const std::string &file) {
            switch (kind) {
            case Stdout::File:
                posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
            case Stdout::DevFull:
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/full", O_WRONLY, 0);
                break;
            case Stdout::Closed:
                posix_spawn_file_actions_addclose(&actions, fd);
                break;
            case Stdout::BrokenPipe: {
                // The reader goes before the runner can write anything.
                int pipeFds[2] = {-1, -1};
                EXPECT_EQ(pipe(pipeFds), 0);
                close(pipeFds[0]);
                posix_spawn_file_actions_adddup2(&actions, pipeFds[1], fd);
                posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
                pipeEnds.push_back(pipeFds[1]);
                break;
            }
            }
        };
        route(1, where, out);
        route(2, errWhere, err);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        for (int end : pipeEnds) {
            close(end);
        }
        Child c;
        EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
        if (rc != 0) {
            return c;
        }
        if (signal != 0) {
            // Polled, not timed: the signal goes once the first pass is out.
            for (int i = 0; i < 3000 && test_support::readFile(out).find("Pack") == std::string::npos; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            kill(pid, signal);
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        c.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        c.out = test_support::readFile(out);
        c.err = test_support::readFile(err);
        return c;
    }

    std::string path(const char *name) const { return file(name).string(); }
};

// Exactly one line, headed by the runner's name, naming all of mentions.
void expectOneLine(const std::string &err, const std::string &runner, const std::vector<std::string> &mentions)
{
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line:\n" << err;
    EXPECT_EQ(err.rfind("bms-" + runner + ": ", 0), 0U) << err;
    for (const auto &m : mentions) {
        EXPECT_NE(err.find(m), std::string::npos) << "'" << m << "' not named in: " << err;
    }
}

// A frame log that ends with a whole line and starts with the link's own
// first event, the communication clear (not with the firmware's output);
// with answered, it holds an answer of the device.
void expectCompleteFrameLog(const std::string &log, bool answered)
{
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    EXPECT_TRUE(std::regex_search(log, std::regex("^[0-9]+\\.[0-9]{3} TXLOW [0-9]"))) << log.substr(0, 80);
    EXPECT_EQ(log.find("Pack"), std::string::npos);
    EXPECT_EQ(log.find(" RX 23 ") != std::string::npos, answered) << log;
}

struct FailingOutput {
    const char *name;
    std::vector<std::string> args;
    Stdout where;
    std::vector<std::string> mentions;
};

TEST_P(Outputs, AFailedWriteIsOneLineAndStatus1)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    const std::vector<FailingOutput> cases = {
        {"stdout on /dev/full", {}, Stdout::DevFull, {"standard output", "No space left"}},
        {"stdout closed", {}, Stdout::Closed, {"standard output"}},
        {"frame log on /dev/full", {"--frames", "/dev/full"}, Stdout::File, {"frame log '/dev/full'", "No space left"}},
        {"waveform on /dev/full", {"--vcd", "/dev/full"}, Stdout::File, {"waveform file '/dev/full'", "No space left"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> a{"--fast", "--passes", "3"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        Child r = run(a, c.where);
        EXPECT_EQ(r.status, 1) << r.err;
        expectOneLine(r.err, GetParam().name, c.mentions);
    }
}

TEST_P(Outputs, ASummaryThatCannotBeWrittenFailsTheRun)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    const std::vector<std::string> a{"--fast", "--passes", "2", "--summary"};
    Child written = run(a);
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_NE(written.err.find("passes 2"), std::string::npos) << written.err;
    // Standard error is the summary's only way out: the exit status alone
    // can tell that it was lost.
    for (Stdout err : {Stdout::DevFull, Stdout::Closed, Stdout::BrokenPipe}) {
        SCOPED_TRACE(static_cast<int>(err));
        Child r = run(a, Stdout::File, 0, true, err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, written.out);
    }
}

// Every recorder alike: a write that fails in a long run (its file's
// buffer fills after some passes) ends the run at the end of that
// pass, with the pass lines so far whole on standard output.
TEST_P(Outputs, AFailedRecorderEndsTheRunAtTheEndOfItsPass)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    const int passes = 5000;
    const std::vector<FailingOutput> cases = {
        {"frame log", {"--frames", "/dev/full"}, Stdout::File, {"frame log '/dev/full'", "No space left"}},
        {"waveform", {"--vcd", "/dev/full"}, Stdout::File, {"waveform file '/dev/full'", "No space left"}},
        {"report", {"--report", "/dev/full"}, Stdout::File, {"report '/dev/full'", "No space left"}},
        {"report as JSON Lines", {"--report", path("full.jsonl")}, Stdout::File, {"full.jsonl", "No space left"}},
    };
    fs::create_symlink("/dev/full", path("full.jsonl"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> a{"--fast", "--passes", std::to_string(passes)};
        a.insert(a.end(), c.args.begin(), c.args.end());
        Child r = run(a, c.where);
        EXPECT_EQ(r.status, 1) << r.err;
        expectOneLine(r.err, GetParam().name, c.mentions);
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        std::size_t lines = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
        EXPECT_GT(lines, 10U);
        EXPECT_LT(lines, static_cast<std::size_t>(passes) / 2) << "the run went on after the failed write";
        EXPECT_EQ(r.out.rfind("Pack Voltage= "), r.out.rfind('\n', r.out.size() - 2) + 1);
    }
}

TEST_P(Outputs, AClosedStdoutLeavesTheFrameLogItsOwnFile)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    Child r = run({"--fast", "--passes", "2", "--frames", path("run.frames")}, Stdout::Closed);
    EXPECT_EQ(r.status, 1);
    expectOneLine(r.err, GetParam().name, {"standard output"});
    expectCompleteFrameLog(test_support::readFile(path("run.frames")), false);
}

TEST_P(Outputs, ABrokenPipeEndsTheRunQuietlyWithCompleteLogs)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    Child r = run({"--fast", "--passes", "5", "--frames", path("run.frames")}, Stdout::BrokenPipe);
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
    std::string log = test_support::readFile(path("run.frames"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
}

TEST_P(Outputs, ASignalEndsTheRunWith128PlusItsNumberAndCompleteLogs)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Child r = run({"--frames", path("run.frames"), "--vcd", path("run.vcd")}, Stdout::File, signal);
        EXPECT_EQ(r.status, 128 + signal) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Battery", 0), 0U) << r.out;
        expectCompleteFrameLog(test_support::readFile(path("run.frames")), true);
        std::string vcd = test_support::readFile(path("run.vcd"));
        EXPECT_NE(vcd.find("$enddefinitions"), std::string::npos);
        EXPECT_EQ(vcd.back(), '\n');
    }
}

TEST_P(Outputs, VersionNamesTheProjectVersion)
{
    Child r = run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string head = std::string("bms-") + GetParam().name + " " + BMS_PROJECT_VERSION;
    EXPECT_EQ(r.out.rfind(head, 0), 0U) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_EQ(run({"--version"}, Stdout::DevFull).status, 1);
}

TEST_P(Outputs, HelpGivesDefaultsAndRangesWithoutAnImage)
{
    // Not even the emulated board's image is needed for the help.
    Child bare = run({"--help"}, Stdout::File, 0, false);
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.err, "");
    const char *expected[] = {"--version",    "from 1 up",     "default: run until interrupted",
                              "0 to 5 each",  "3.7 V",         "0 to 65535",
                              "0 to 1000000", "else 1000",     "default: paced",
                              "decimal",      "--frames FILE", "--vcd FILE"};
    for (const char *text : expected) {
        EXPECT_NE(bare.out.find(text), std::string::npos) << "'" << text << "' not in the help:\n" << bare.out;
    }
}

TEST_P(Outputs, ConversionDelayIsDecimalWithALeadingZero)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    auto frames = [this](const std::string &us) {
        Child r = run({"--fast", "--passes", "1", "--conversion-us", us, "--frames", path("c.frames")});
        EXPECT_EQ(r.status, 0) << r.err;
        return test_support::readFile(path("c.frames"));
    };
    std::string leadingZero = frames("0100");
    EXPECT_EQ(leadingZero, frames("100"));
    EXPECT_NE(leadingZero, frames("64"));  // what an octal reading would give
}

// Values at the ends of their ranges and of the grammar are taken, the same
// way on both runners.
TEST_P(Outputs, NumbersAtTheEndsOfTheGrammarAreTaken)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    const std::vector<std::vector<std::string>> cases = {
        {"--passes", "0001"},
        {"--conversion-us", "-0"},
        {"--conversion-us", "0001000000"},
        {"--cells", "5,0,.5,4.,-0,4.999999999999999999999,00.100"},
        {"--counts", "0xFFFF,65535,00,0X0,0x0000000000000000000001"},
        {"--faults", "1"},
        {"--faults", "1.000000000000000000000:18446744073709551615"},
        {"--faults", "-0:0:late"},
        {"--faults", ".5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0] + " " + c[1]);
        std::vector<std::string> a{"--fast"};
        a.insert(a.end(), c.begin(), c.end());
        if (c[0] != "--passes") {
            a.insert(a.end(), {"--passes", "1"});
        }
        Child r = run(a);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Battery", 0), 0U) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;  // the banner and one pass
    }
    // The value is the number written: the same samples as plainer spellings.
    auto frames = [this](const std::vector<std::string> &option) {
        std::vector<std::string> a{"--fast", "--passes", "1", "--frames", path("v.frames")};
        a.insert(a.end(), option.begin(), option.end());
        EXPECT_EQ(run(a).status, 0);
        return test_support::readFile(path("v.frames"));
    };
    EXPECT_EQ(frames({"--cells", "4.999999999999999999999,-0,.5"}), frames({"--cells", "5,0,0.5"}));
    EXPECT_EQ(frames({"--counts", "0x0000000000000000000000ff,00100"}), frames({"--counts", "255,100"}));
}

// Two spellings that only look alike name two files: a ".." after a link
// to a folder goes up from where the link leads, as the kernel takes it.
TEST_P(Outputs, OutputsThatOnlyLookAlikeAreTaken)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    fs::create_directories(file("sub/inner"));
    fs::create_directory_symlink("sub/inner", file("deep"));
    Child r = run({"--fast", "--passes", "1", "--frames", path("x.log"), "--vcd", path("deep/../x.log")});
    EXPECT_EQ(r.status, 0) << r.err;
    expectCompleteFrameLog(test_support::readFile(path("x.log")), true);
    EXPECT_NE(test_support::readFile(path("sub/x.log")).find("$enddefinitions"), std::string::npos);
}

TEST_P(Outputs, AnOutputWhereStandardOutputGoesIsRefused)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    if (!fs::is_symlink("/dev/stdout")) {
        GTEST_SKIP() << "/dev/stdout is not the usual link to /proc/self/fd/1";
    }
    // Standard output is the file stdout.txt here, and a pipe below.
    for (const std::string &log : {path("stdout.txt"), std::string("/dev/stdout")}) {
        Child r = run({"--fast", "--passes", "1", "--frames", log});
        EXPECT_EQ(r.status, 2) << log;
        expectOneLine(r.err, GetParam().name, {"--frames", "standard output"});
    }
    Child piped = run({"--fast", "--passes", "1", "--vcd", "/dev/stdout"}, Stdout::BrokenPipe);
    EXPECT_EQ(piped.status, 2);
    expectOneLine(piped.err, GetParam().name, {"--vcd", "standard output"});
}

TEST_P(Outputs, AnOutputOnTheImageIsRefused)
{
    if (!GetParam().takesImage || !canRun()) {
        GTEST_SKIP() << "only the emulated board reads an image";
    }
    auto size = fs::file_size(BMS_EMU_IMAGE);
    for (const char *option : {"--frames", "--vcd"}) {
        Child r = run({"--fast", option, BMS_EMU_IMAGE});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        expectOneLine(r.err, GetParam().name, {option, "IMAGE", "input"});
        // Written over, the image would be lost.
        EXPECT_EQ(fs::file_size(BMS_EMU_IMAGE), size);
    }
}

std::string runnerName(const testing::TestParamInfo<Runner> &param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Runners, Outputs, testing::ValuesIn(runners()), runnerName);

}  // namespace
