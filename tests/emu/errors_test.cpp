// SPDX-License-Identifier: Apache-2.0
// bms-emu's refusals and faults: one line on stderr, nothing on stdout but
// what the firmware printed, a non-zero exit; a fatal signal of either
// runner.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "case_name.h"
#include "runner.h"

namespace emu_test {
namespace {

// True when the first newline is also the last character, so "a\n" passes while "a\nb\n" and an
// unterminated "a" fail. The empty check has to come first, because back() on an empty string is
// undefined.
bool oneLine(const std::string &err) { return !err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1; }

// Bad options get the same answer as from bms-sim, under its own name.
class OptionErrors : public ScratchTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(OptionErrors, SameAsTheVirtualMicrocontroller)
{
    std::vector<std::string> args = GetParam();
    for (auto &a : args) {
        // The cases are built when the tests are registered, before a scratch folder can be asked
        // for a path, so a placeholder stands in the list and is replaced here in the test's own
        // copy. Nothing in this test writes missing.json.
        if (a == "MISSING") {
            a = file("missing.json").string();
        }
    }
    Output host = run(BMS_SIM_PATH, args);
    // The image name is only there to fill the first argument; the test creates no such file. As
    // the message must equal the host runner's, a bad option has to be reported ahead of anything
    // about the image.
    std::vector<std::string> emuArgs{"image.elf"};
    emuArgs.insert(emuArgs.end(), args.begin(), args.end());
    Output emu = run(BMS_EMU_PATH, emuArgs);
    // The host's status is pinned to 2 first, so two runners that agree on some other status still
    // fail.
    EXPECT_EQ(host.status, 2);
    EXPECT_EQ(emu.status, host.status);
    EXPECT_EQ(emu.out, "");
    ASSERT_TRUE(oneLine(emu.err)) << emu.err;
    // rfind with position 0 tests for a prefix. It is an assertion because substr(9) below drops
    // exactly these nine characters and would throw on a shorter string.
    ASSERT_EQ(host.err.rfind("bms-sim: ", 0), 0U) << host.err;
    EXPECT_EQ(emu.err, "bms-emu: " + host.err.substr(9));
}

INSTANTIATE_TEST_SUITE_P(
    BadOptions, OptionErrors,
    ::testing::Values(std::vector<std::string>{"--passes", "0"}, std::vector<std::string>{"--passes", "x"},
                      std::vector<std::string>{"--counts", "70000"}, std::vector<std::string>{"--cells", "9"},
                      std::vector<std::string>{"--cells", "3", "--counts", "1"},
                      std::vector<std::string>{"--conversion-us", "2000000"},
                      std::vector<std::string>{"--scenario", "MISSING"}, std::vector<std::string>{"--bogus"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>> &p) {
        // Joins the whole argument list, since test names within a suite must be unique and
        // several cases share an option: "--passes 0 " and "--passes x " differ only in the value.
        std::string args;
        for (const std::string &a : p.param) {
            args += a + " ";
        }
        return caseNameOf(args);
    });

TEST_F(ScratchTest, ImageArgumentIsRequired)
{
    Output emu = run(BMS_EMU_PATH, {"--fast"});
    EXPECT_EQ(emu.status, 2);
    EXPECT_TRUE(oneLine(emu.err)) << emu.err;
    EXPECT_NE(emu.err.find("IMAGE"), std::string::npos) << emu.err;
}

struct ImageCase {
    const char *name;
    std::string path;  // "" for a file written by the test
    const char *message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; failures then show the case name rather than raw bytes.
void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.name; }

class ImageErrors : public ScratchTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageErrors, RefusedWithOneLine)
{
    const ImageCase &c = GetParam();
    std::string path = c.path.empty() ? writeFile("text.elf", "not an image\n").string() : c.path;
    // Only a path that should exist can cause a skip. The file written above is exempt, and so is
    // a path containing "missing", which is how the case for an absent file still runs. A new case
    // of that sort needs the word in its path.
    if (!c.path.empty() && c.path.find("missing") == std::string::npos && !imageExists(c.path)) {
        GTEST_SKIP() << "no test image " << c.path << " (arm-none-eabi-gcc missing)";
    }
    Output emu = run(BMS_EMU_PATH, {path, "--fast", "--passes", "1"});
    EXPECT_EQ(emu.status, 2);
    EXPECT_EQ(emu.out, "");
    ASSERT_TRUE(oneLine(emu.err)) << emu.err;
    EXPECT_EQ(emu.err.rfind("bms-emu: ", 0), 0U) << emu.err;
    // A substring match, so a row may leave out what varies: the text case names no path because
    // its file lies in the scratch folder.
    EXPECT_NE(emu.err.find(c.message), std::string::npos) << emu.err;
}

INSTANTIATE_TEST_SUITE_P(
    BadImages, ImageErrors,
    ::testing::Values(ImageCase{"missing", "/nonexistent/missing.elf",
                                "cannot open image '/nonexistent/missing.elf': No such file or directory"},
                      ImageCase{"folder", "/", "cannot open image '/': Is a directory"},
                      ImageCase{"text", "", "is not an ELF file"},
                      ImageCase{"host_executable", BMS_SIM_PATH, "is not a 32-bit ELF file"},
                      ImageCase{"little_endian", testImage("little.elf"), "is not a big-endian ELF file"},
                      ImageCase{"be8", testImage("be8.elf"), "is a BE8 image"},
                      ImageCase{"object_file", testImage("object.o"), "is not an executable"}),
    [](const auto &p) { return std::string(p.param.name); });

struct FaultCase {
    int image;            // faults.S variant
    const char *message;  // expected text of the line after "bms-emu: "
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << "faults.S variant " << c.image; }

class RunFaults : public ScratchTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RunFaults, OneLineAndFailure)
{
    // Variant 1 maps to fault1.elf, so each number in the list below needs a test image built
    // under that name.
    std::string image = testImage("fault" + std::to_string(GetParam().image) + ".elf");
    if (!imageExists(image)) {
        GTEST_SKIP() << "no test image " << image << " (arm-none-eabi-gcc missing)";
    }
    // No pass count is given: the run is expected to end through the fault itself.
    Output emu = run(BMS_EMU_PATH, {image, "--fast"});
    // A fault while running exits with 1, whereas refused options and images exit with 2.
    EXPECT_EQ(emu.status, 1);
    EXPECT_EQ(emu.out, "start\n");  // what the image printed before
    ASSERT_TRUE(oneLine(emu.err)) << emu.err;
    EXPECT_EQ(emu.err.rfind("bms-emu: ", 0), 0U) << emu.err;
    EXPECT_NE(emu.err.find(GetParam().message), std::string::npos) << emu.err;
}

// The addresses in these messages follow the layout of the test images, so a change to faults.S or
// its linking can shift them. Row 9 stops at "taken at PC" and accepts any address there.
INSTANTIATE_TEST_SUITE_P(
    Faults, RunFaults,
    ::testing::Values(FaultCase{1, "invalid instruction 0xde07 at PC 0x00000076 (Thumb)"},
                      FaultCase{2, "unmapped read of 4 bytes at 0x20000000 (PC 0x00000060)"},
                      FaultCase{3, "the serial module register at offset 0x08 is not modelled: read of 4 bytes at "
                                   "0xfff7e408 (PC 0x00000060)"},
                      FaultCase{4, "undefined-instruction exception: the image parked in 0x00000020 (undefEntry), "
                                   "reached from PC 0x00000060"},
                      FaultCase{5, "supervisor-call exception: the image parked in 0x00000024 (svcEntry), taken at "
                                   "PC 0x0000005c"},
                      FaultCase{6, "write of 4 bytes to flash at 0x00000100 (PC 0x00000060)"},
                      FaultCase{7, "no progress: the firmware printed nothing for 30 s of virtual time"},
                      FaultCase{8, "the core waits in WFI at PC 0x0000005c for an interrupt that nothing will raise"},
                      FaultCase{9, "FIQ exception: the image parked in 0x00000034 (fiqEntry), taken at PC"},
                      FaultCase{10, "semihosting operation 0x18 is not supported"},
                      FaultCase{11, "the serial module was started with clocks the board does not run: the core "
                                    "clock is 16 MHz"}),
    [](const auto &p) { return "fault" + std::to_string(p.param.image); });

// A fatal signal (here SIGABRT sent from outside, as the engine's own
// abort would raise it) ends either runner by that signal, with one line
// on stderr, and leaves each recorder a start of what a finished run
// writes, ending with a whole line.
struct Runner {
    // Also part of the expected stderr line, as "bms-" plus this name, so it must match what the
    // program calls itself.
    const char *name;
    const char *path;
    bool takesImage;
};

void PrintTo(const Runner &r, std::ostream *os) { *os << "bms-" << r.name; }

class FatalSignalRuns : public ScratchTest, public ::testing::WithParamInterface<Runner> {
protected:
    // Takes the list by value and puts the image in front, because bms-emu expects it as the first
    // argument.
    std::vector<std::string> args(std::vector<std::string> rest) const
    {
        if (GetParam().takesImage) {
            rest.insert(rest.begin(), BMS_TARGET_IMAGE_PATH);
        }
        return rest;
    }
    // The file endings are repeated in the loop that compares the outputs, so change both
    // together. No pass count is included; the finished run adds its own.
    std::vector<std::string> recording(const std::string &name) const
    {
        return {"--fast",
                "--frames",
                file(name + ".frames").string(),
                "--vcd",
                file(name + ".vcd").string(),
                "--report",
                file(name + ".report").string()};
    }
};

TEST_P(FatalSignalRuns, EndByTheSignalWithWholeLinesInEveryRecorder)
{
    if (GetParam().takesImage && !imageExists(BMS_TARGET_IMAGE_PATH)) {
        GTEST_SKIP() << "no target image";
    }
    const std::string out = file("killed.stdout").string();
    const std::string err = file("killed.stderr").string();
    // The limit is set on the test process and inherited by the child, so it must come before
    // startProcess. It also stays in force for later tests in this process.
    rlimit noCore{0, 0};  // the child's abort leaves no core file
    setrlimit(RLIMIT_CORE, &noCore);
    pid_t pid = test_support::startProcess(GetParam().path, args(recording("killed")), out, err);
    // Must stop the test here: kill() with pid -1 would signal every process it may reach, and
    // with 0 the test's own group.
    ASSERT_GT(pid, 0);
    // Polled, not timed: the first line goes out at once, the recorders'
    // lines are then in their buffers.
    for (int i = 0; i < 3000 && readFile(out).empty(); i++) {
        // 3000 rounds of 10 ms bound the wait to about 30 s; after that the signal is sent even if
        // nothing was printed.
        usleep(10'000);
    }
    kill(pid, SIGABRT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << ": " << readFile(err);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    // regex_match must cover all of stderr, so any extra line fails. The optional "while" part
    // excludes semicolons and newlines, which keeps it inside the one line.
    EXPECT_TRUE(std::regex_match(readFile(err), std::regex(std::string("bms-") + GetParam().name +
                                                           ": fatal signal SIGABRT \\(abort\\)( while [^;\n]+)?; "
                                                           "the outputs are complete up to their last whole line\n")))
        << readFile(err);

    // The same run to two passes after the last one the report has.
    std::vector<std::string> report = splitLines(readFile(file("killed.report")));
    ASSERT_GE(report.size(), 1U);
    // The report's first line is a header, so with 3 passes recorded it has 4 lines and the new
    // run gets 5 passes. The margin matters because the other recorders may hold lines past the
    // last reported pass, and kept text longer than the finished output fails the comparison.
    std::vector<std::string> finishedArgs = recording("finished");
    finishedArgs.insert(finishedArgs.end(), {"--passes", std::to_string(report.size() + 1)});
    Output finished = run(GetParam().path, args(finishedArgs));
    ASSERT_EQ(finished.status, 0) << finished.err;
    for (const char *output : {"frames", "vcd", "report"}) {
        SCOPED_TRACE(output);
        std::string kept = readFile(file(std::string("killed.") + output));
        std::string whole = readFile(file(std::string("finished.") + output));
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.back(), '\n');
        // Compares only the first kept.size() characters, so the finished file may go on further
        // but must not differ earlier or be shorter.
        EXPECT_EQ(whole.compare(0, kept.size(), kept), 0) << "not the start of the finished run's";
    }
    // Standard output is held to the same prefix rule, but without requiring that it end in a
    // whole line.
    EXPECT_EQ(finished.out.compare(0, readFile(out).size(), readFile(out)), 0);
}

INSTANTIATE_TEST_SUITE_P(Runners, FatalSignalRuns,
                         ::testing::Values(Runner{"sim", BMS_SIM_PATH, false}, Runner{"emu", BMS_EMU_PATH, true}),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace emu_test
