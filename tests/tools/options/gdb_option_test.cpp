// SPDX-License-Identifier: Apache-2.0
// --gdb on the command line: the emulated board takes a port, bms-sim has
// no such option. The runners' parser with the arguments each adds (bms-emu:
// its image and the port, as its main does; bms-sim: none).
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runner/gdb_option.h"
#include "runner/options.h"

namespace {

// The port stands beside the outcome because addGdbOption is handed the variable itself to fill.
struct Parsed {
    runner::ParseOutcome outcome;
    std::optional<std::uint16_t> gdbPort;
};

// Taking args by value gives argv writable characters: its pointers lead into this copy, which
// lives until the parse has returned.
Parsed parse(std::vector<std::string> args, bool emulator)
{
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    Parsed p;
    std::string image;
    std::function<void(CLI::App &)> arguments;
    if (emulator) {
        // Both captures refer to locals of this function, so the callback must run before parse
        // returns. For bms-sim the std::function stays empty.
        arguments = [&image, &p](CLI::App &app) {
            app.add_option("IMAGE", image, "The target image (ELF)")->required();
            runner::addGdbOption(app, p.gdbPort);
        };
    }
    p.outcome = runner::parseRunOptions(static_cast<int>(argv.size()), argv.data(), emulator ? "bms-emu" : "bms-sim",
                                        "about", arguments);
    return p;
}

TEST(GdbOption, TheEmulatedBoardTakesAPort)
{
    // Without the option the port stays unset, which differs from 0: "--gdb 0" must give an
    // optional that holds zero.
    auto none = parse({"bms-emu", "image.elf"}, true);
    ASSERT_TRUE(none.outcome.options);
    EXPECT_FALSE(none.gdbPort);
    auto any = parse({"bms-emu", "--gdb", "0", "image.elf"}, true);
    ASSERT_TRUE(any.outcome.options);
    EXPECT_EQ(any.gdbPort, std::optional<std::uint16_t>(0));
    auto last = parse({"bms-emu", "image.elf", "--gdb", "65535"}, true);
    ASSERT_TRUE(last.outcome.options);
    EXPECT_EQ(last.gdbPort, std::optional<std::uint16_t>(65535));
}

TEST(GdbOption, BadPortsAndBmsSimAreRefused)
{
    // 65536 is one above the highest port accepted in the test before; "12x" begins with a good
    // number but must be refused whole.
    for (const char *bad : {"65536", "-1", "abc", "12x", ""}) {
        SCOPED_TRACE(bad);
        testing::internal::CaptureStderr();
        auto r = parse({"bms-emu", "--gdb", bad, "image.elf"}, true);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(r.outcome.options);
        EXPECT_EQ(r.outcome.exitCode, 2);
        EXPECT_EQ(err.rfind("bms-emu: ", 0), 0U) << err;
        // The first line break must be the last character. With an empty err both sides would be
        // npos and agree, so it is the prefix check above that catches silence.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
    testing::internal::CaptureStderr();
    auto sim = parse({"bms-sim", "--gdb", "3333"}, false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(sim.outcome.options);
    EXPECT_EQ(sim.outcome.exitCode, 2);
    EXPECT_NE(err.find("--gdb"), std::string::npos) << err;
}

}  // namespace
