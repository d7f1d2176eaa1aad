// SPDX-License-Identifier: Apache-2.0
// bms-emu --gdb as a process: the exit status a signal gives while the
// server listens, while the core is halted and while it runs; a client
// that stops reading; Ctrl-C in a paced run.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "debugged_emu.h"
#include "test_support/scratch_folder.h"

namespace gdb_test {
namespace {

using namespace std::chrono_literals;

class ServerProcess : public test_support::ScratchFolderTest {
protected:
    ServerProcess() : ScratchFolderTest("bms-gdb-process") {}
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        if (!std::filesystem::exists(BMS_TARGET_IMAGE_PATH)) {
            GTEST_SKIP() << "no target image " << BMS_TARGET_IMAGE_PATH;
        }
    }
};

std::string hex2(int v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
    return buf;
}

enum class Phase { Listening, Halted, Running };

struct SignalCase {
    const char *name;
    int signal;
    Phase phase;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class SignalEnds : public ServerProcess, public testing::WithParamInterface<SignalCase> {};

// 128 + the signal's number, as without --gdb; a client there is told of
// the end with a 'W' stop reply.
TEST_P(SignalEnds, TheRunWith128PlusTheSignalsNumber)
{
    const SignalCase &c = GetParam();
    DebuggedEmu emu(dir, {"--fast"});
    ASSERT_TRUE(emu.listening());
    if (c.phase != Phase::Listening) {
        ASSERT_TRUE(emu.connect());
        ASSERT_EQ(emu.ask("?"), std::optional<std::string>("S05"));
    }
    if (c.phase == Phase::Running) {
        emu.send("c");
        // Running: the firmware prints.
        for (auto until = Clock::now() + 30s; emu.standardOutput().empty() && Clock::now() < until;) {
            std::this_thread::sleep_for(10ms);
        }
    }
    emu.signal(c.signal);
    if (c.phase != Phase::Listening) {
        EXPECT_EQ(emu.reply(), std::optional<std::string>("W" + hex2(128 + c.signal)));
    }
    EXPECT_EQ(emu.wait(30s), std::optional<int>(128 + c.signal)) << emu.standardError();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnds,
                         testing::Values(SignalCase{"term_listening", SIGTERM, Phase::Listening},
                                         SignalCase{"hup_listening", SIGHUP, Phase::Listening},
                                         SignalCase{"int_listening", SIGINT, Phase::Listening},
                                         SignalCase{"term_halted", SIGTERM, Phase::Halted},
                                         SignalCase{"hup_halted", SIGHUP, Phase::Halted},
                                         SignalCase{"int_halted", SIGINT, Phase::Halted},
                                         SignalCase{"term_running", SIGTERM, Phase::Running},
                                         SignalCase{"hup_running", SIGHUP, Phase::Running},
                                         SignalCase{"int_running", SIGINT, Phase::Running}),
                         [](const testing::TestParamInfo<SignalCase> &p) { return std::string(p.param.name); });

struct StalledCase {
    const char *name;
    int signal;  // sent once the client has stopped reading; 0 for none
    int status;
    const char *message;  // on stderr
};

void PrintTo(const StalledCase &c, std::ostream *os) { *os << c.name; }

class StalledClient : public ServerProcess, public testing::WithParamInterface<StalledCase> {};

// A client that sends memory reads for 3 s and reads none of the replies:
// the server never blocks for good in sending them. A signal still ends
// the run, and without one the client is dropped after kSendLimit (5 s).
TEST_P(StalledClient, NeverBlocksTheRun)
{
    const StalledCase &c = GetParam();
    DebuggedEmu emu(dir, {});
    ASSERT_TRUE(emu.listening());
    ASSERT_TRUE(emu.connect());
    const std::string read = DebuggedEmu::frame("m08000000,2000");
    std::size_t requests = 0;
    for (auto until = Clock::now() + 3s; Clock::now() < until;) {
        if (emu.sendRaw(read, false) == read.size()) {
            requests++;
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    std::cout << "sent " << requests << " memory reads unread\n";
    if (c.signal != 0) {
        emu.signal(c.signal);
    }
    EXPECT_EQ(emu.wait(30s), std::optional<int>(c.status));
    EXPECT_NE(emu.standardError().find(c.message), std::string::npos) << emu.standardError();
}

INSTANTIATE_TEST_SUITE_P(Ends, StalledClient,
                         testing::Values(StalledCase{"sigterm", SIGTERM, 128 + SIGTERM, "waiting for the debugger"},
                                         StalledCase{"sigint", SIGINT, 128 + SIGINT, "waiting for the debugger"},
                                         StalledCase{"dropped", 0, 1,
                                                     "bms-emu: the debugger took no reply for 5 s: its connection "
                                                     "was dropped\n"}),
                         [](const testing::TestParamInfo<StalledCase> &p) { return std::string(p.param.name); });

// Ctrl-C (the 0x03 byte) while a paced run goes on halts the core each
// time, wherever the program is (in a delay of a second too). The wall
// time from the byte to the stop reply is printed, not asserted.
TEST_F(ServerProcess, CtrlCInAPacedRunHaltsTheCore)
{
    DebuggedEmu emu(dir, {});
    ASSERT_TRUE(emu.listening());
    ASSERT_TRUE(emu.connect());
    emu.send("c");
    for (auto until = Clock::now() + 30s; emu.standardOutput().empty() && Clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
    }
    std::vector<double> latencies;
    for (int i = 0; i < 12; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 83 * (i % 5)));
        auto sent = Clock::now();
        emu.sendRaw("\x03");
        auto stop = emu.reply(10s);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        ASSERT_EQ(stop, std::optional<std::string>("T02thread:1;")) << "interrupt " << i;
        emu.send("c");
    }
    std::sort(latencies.begin(), latencies.end());
    std::cout << "Ctrl-C to stop reply, wall ms: median " << latencies[latencies.size() / 2] << ", max "
              << latencies.back() << "\n";
    RecordProperty("halt_latency_max_ms", std::to_string(latencies.back()));
    emu.sendRaw("\x03");
    ASSERT_EQ(emu.reply(10s), std::optional<std::string>("T02thread:1;"));
    emu.send("k");
    EXPECT_EQ(emu.wait(30s), std::optional<int>(0));
}

}  // namespace
}  // namespace gdb_test
