// SPDX-License-Identifier: Apache-2.0
// What a run records: identical runs give identical files, and the
// waveform is a well-formed Value Change Dump of the six lines and flags.
#include <map>
#include <set>

#include "sim_runner.h"

namespace bms_e2e {
namespace {

const char *kFaultyScenario = R"({"repeat": true, "passes": [
    {"cells": [3.7, 3.6, 3.5, 3.4, 3.3, 3.2, 3.1, 3.0]},
    {"fault": "no-answer"},
    {"fault": "corrupt", "position": 4, "mask": 16},
    {"fault": "late", "delay_ms": 4},
    {"fault": "noise", "bytes": [1, 2]},
    {"counts": [1, 2, 3], "fault": "length-code", "value": 3, "fix_check": true}]})";

class Recording : public SimTest {
protected:
    struct Files {
        RunResult result;
        std::string frames;
        std::string vcd;
    };

    Files record(const std::string &tag, const std::vector<std::string> &extra, int passes)
    {
        std::vector<std::string> args{"--fast",
                                      "--passes",
                                      std::to_string(passes),
                                      "--frames",
                                      file(tag + ".log").string(),
                                      "--vcd",
                                      file(tag + ".vcd").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Files f;
        f.result = run(args);
        f.frames = readFile(file(tag + ".log"));
        f.vcd = readFile(file(tag + ".vcd"));
        return f;
    }
};

TEST_F(Recording, IdenticalRunsGiveIdenticalFiles)
{
    std::string scenario = writeFile("s.json", kFaultyScenario).string();
    Files one = record("one", {"--scenario", scenario}, 14);
    Files two = record("two", {"--scenario", scenario}, 14);
    EXPECT_EQ(one.result.status, 0);
    EXPECT_EQ(two.result.status, 0);
    EXPECT_EQ(splitLines(one.result.out).size(), 15U);
    EXPECT_FALSE(one.frames.empty());
    EXPECT_FALSE(one.vcd.empty());
    EXPECT_TRUE(one.result.out == two.result.out);
    EXPECT_TRUE(one.frames == two.frames);
    EXPECT_TRUE(one.vcd == two.vcd);
}

struct Vcd {
    std::map<std::string, std::string> names;  // id -> variable name
    std::vector<std::uint64_t> times;
    std::map<std::string, std::vector<std::pair<std::uint64_t, char>>> changes;  // name -> (time, value)
};

Vcd parseVcd(const std::string &text)
{
    Vcd v;
    bool body = false;
    std::uint64_t now = 0;
    for (const std::string &line : splitLines(text)) {
        if (!body) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "$var") {
                std::string type, width, id, name, end;
                in >> type >> width >> id >> name >> end;
                EXPECT_EQ(type, "wire") << line;
                EXPECT_EQ(width, "1") << line;
                EXPECT_EQ(end, "$end") << line;
                v.names[id] = name;
            } else if (word == "$enddefinitions") {
                body = true;
            }
            continue;
        }
        if (line.empty() || line == "$dumpvars" || line == "$end") {
            continue;
        }
        if (line[0] == '#') {
            now = std::stoull(line.substr(1));
            v.times.push_back(now);
            continue;
        }
        EXPECT_TRUE(line.size() == 2 && (line[0] == '0' || line[0] == '1')) << line;
        auto it = v.names.find(line.substr(1));
        EXPECT_NE(it, v.names.end()) << line;
        if (it != v.names.end()) {
            v.changes[it->second].push_back({now, line[0]});
        }
    }
    EXPECT_TRUE(body) << "no $enddefinitions";
    return v;
}

std::size_t rises(const Vcd &v, const std::string &name)
{
    std::size_t n = 0;
    auto it = v.changes.find(name);
    if (it != v.changes.end()) {
        for (std::size_t i = 1; i < it->second.size(); i++) {  // the first entry is the initial value
            n += it->second[i].second == '1' ? 1 : 0;
        }
    }
    return n;
}

TEST_F(Recording, WaveformHasTheSixVariablesAndIncreasingTimes)
{
    const int passes = 3;
    Files f = record("w", {}, passes);
    EXPECT_EQ(f.result.status, 0);
    EXPECT_EQ(f.vcd.rfind("$timescale 100ns $end\n", 0), 0U);
    Vcd v = parseVcd(f.vcd);
    std::set<std::string> names;
    for (const auto &[id, name] : v.names) {
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"link_tx", "link_rx", "wake", "fault", "UART_RX_RDY", "RTI_TIMEOUT"}));
    EXPECT_EQ(v.names.size(), 6U);
    ASSERT_FALSE(v.times.empty());
    EXPECT_EQ(v.times.front(), 0U);
    for (std::size_t i = 1; i < v.times.size(); i++) {
        EXPECT_LT(v.times[i - 1], v.times[i]) << "timestamp " << i;
    }
    // One completed reception per pass, no timeout, one rise of the wake
    // line at configuration and one per pass.
    EXPECT_EQ(rises(v, "UART_RX_RDY"), static_cast<std::size_t>(passes));
    EXPECT_EQ(rises(v, "RTI_TIMEOUT"), 0U);
    EXPECT_EQ(rises(v, "wake"), static_cast<std::size_t>(passes) + 1);
}

TEST_F(Recording, WaveformShowsEveryTimeout)
{
    std::string scenario = writeFile("s.json", kFaultyScenario).string();
    Files f = record("w", {"--scenario", scenario}, 6);
    EXPECT_EQ(f.result.status, 0);
    Vcd v = parseVcd(f.vcd);
    for (std::size_t i = 1; i < v.times.size(); i++) {
        EXPECT_LT(v.times[i - 1], v.times[i]) << "timestamp " << i;
    }
    // Of the six passes only the one without answer times out; the other
    // five complete a reception.
    EXPECT_EQ(rises(v, "RTI_TIMEOUT"), 1U);
    EXPECT_EQ(rises(v, "UART_RX_RDY"), 5U);
    // Every pulse of a flag has a width: set and cleared at once by the
    // program, it still lasts one time unit, so that a viewer shows it.
    for (const char *flag : {"UART_RX_RDY", "RTI_TIMEOUT"}) {
        const auto &changes = v.changes[flag];
        for (std::size_t i = 1; i < changes.size(); i++) {
            EXPECT_LT(changes[i - 1].first, changes[i].first) << flag << " change " << i;
            EXPECT_NE(changes[i - 1].second, changes[i].second) << flag << " change " << i;
        }
    }
}

// The transmit line is high for at least a bit before every start bit and
// between any two holds: no edge is hidden by another in the same instant.
TEST_F(Recording, TransmitLineIdlesABitBeforeEveryFall)
{
    Files f = record("w", {}, 2);
    EXPECT_EQ(f.result.status, 0);
    Vcd v = parseVcd(f.vcd);
    const auto &tx = v.changes["link_tx"];
    ASSERT_GT(tx.size(), 10U);
    constexpr std::uint64_t kBitUnits = 40;  // 4 us in units of 100 ns
    for (std::size_t i = 1; i < tx.size(); i++) {
        EXPECT_LT(tx[i - 1].first, tx[i].first) << "change " << i;
        if (tx[i].second == '0' && tx[i - 1].second == '1' && i >= 2) {
            EXPECT_GE(tx[i].first - tx[i - 1].first, kBitUnits) << "idle before the fall at " << tx[i].first;
        }
    }
}

}  // namespace
}  // namespace bms_e2e

namespace bms_e2e {
namespace {

// A recorder whose file cannot take what is written (a full device) ends
// the run in error with one line naming the file; standard output is whole.
TEST_F(SimTest, ARecordingThatCannotBeWrittenEndsTheRunInError)
{
    for (const char *option : {"--frames", "--vcd"}) {
        RunResult r = run({"--fast", "--passes", "3", option, "/dev/full"});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << option << ": " << r.err;
        EXPECT_NE(r.err.find("'/dev/full'"), std::string::npos) << option << ": " << r.err;
        EXPECT_EQ(r.out, expectedOutput({29.600019F, 29.600019F, 29.600019F})) << option;
    }
}

}  // namespace
}  // namespace bms_e2e
