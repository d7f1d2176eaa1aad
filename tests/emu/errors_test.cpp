// bms-emu's refusals and faults: one line on stderr, nothing on stdout but
// what the firmware printed, a non-zero exit.
#include <string>
#include <vector>

#include "runner.h"

namespace emu_test {
namespace {

bool oneLine(const std::string &err) { return !err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1; }

// Bad options get the same answer as from bms-sim, under its own name.
class OptionErrors : public ScratchTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(OptionErrors, SameAsTheVirtualMicrocontroller)
{
    std::vector<std::string> args = GetParam();
    for (auto &a : args) {
        if (a == "MISSING") {
            a = file("missing.json").string();
        }
    }
    Output host = run(BMS_SIM_PATH, args);
    std::vector<std::string> emuArgs{"image.elf"};
    emuArgs.insert(emuArgs.end(), args.begin(), args.end());
    Output emu = run(BMS_EMU_PATH, emuArgs);
    EXPECT_EQ(host.status, 2);
    EXPECT_EQ(emu.status, host.status);
    EXPECT_EQ(emu.out, "");
    ASSERT_TRUE(oneLine(emu.err)) << emu.err;
    ASSERT_EQ(host.err.rfind("bms-sim: ", 0), 0U) << host.err;
    EXPECT_EQ(emu.err, "bms-emu: " + host.err.substr(9));
}

INSTANTIATE_TEST_SUITE_P(
    BadOptions, OptionErrors,
    ::testing::Values(std::vector<std::string>{"--passes", "0"}, std::vector<std::string>{"--passes", "x"},
                      std::vector<std::string>{"--counts", "70000"}, std::vector<std::string>{"--cells", "9"},
                      std::vector<std::string>{"--cells", "3", "--counts", "1"},
                      std::vector<std::string>{"--conversion-us", "2000000"},
                      std::vector<std::string>{"--scenario", "MISSING"}, std::vector<std::string>{"--bogus"}));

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

void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.name; }

class ImageErrors : public ScratchTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageErrors, RefusedWithOneLine)
{
    const ImageCase &c = GetParam();
    std::string path = c.path.empty() ? writeFile("text.elf", "not an image\n").string() : c.path;
    if (!c.path.empty() && c.path.find("missing") == std::string::npos && !imageExists(c.path)) {
        GTEST_SKIP() << "no test image " << c.path << " (arm-none-eabi-gcc missing)";
    }
    Output emu = run(BMS_EMU_PATH, {path, "--fast", "--passes", "1"});
    EXPECT_EQ(emu.status, 2);
    EXPECT_EQ(emu.out, "");
    ASSERT_TRUE(oneLine(emu.err)) << emu.err;
    EXPECT_EQ(emu.err.rfind("bms-emu: ", 0), 0U) << emu.err;
    EXPECT_NE(emu.err.find(c.message), std::string::npos) << emu.err;
}

INSTANTIATE_TEST_SUITE_P(BadImages, ImageErrors,
                         ::testing::Values(ImageCase{"missing", "/nonexistent/missing.elf", "cannot open image"},
                                           ImageCase{"text", "", "is not an ELF file"},
                                           ImageCase{"host_executable", BMS_SIM_PATH, "is not a 32-bit ELF file"},
                                           ImageCase{"little_endian", testImage("little.elf"),
                                                     "is not a big-endian ELF file"},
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
    std::string image = testImage("fault" + std::to_string(GetParam().image) + ".elf");
    if (!imageExists(image)) {
        GTEST_SKIP() << "no test image " << image << " (arm-none-eabi-gcc missing)";
    }
    Output emu = run(BMS_EMU_PATH, {image, "--fast"});
    EXPECT_EQ(emu.status, 1);
    EXPECT_EQ(emu.out, "start\n");  // what the image printed before
    ASSERT_TRUE(oneLine(emu.err)) << emu.err;
    EXPECT_EQ(emu.err.rfind("bms-emu: ", 0), 0U) << emu.err;
    EXPECT_NE(emu.err.find(GetParam().message), std::string::npos) << emu.err;
}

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

}  // namespace
}  // namespace emu_test
