// SPDX-License-Identifier: Apache-2.0
// Runs the built bms-sim as a child process in a scratch folder and reads
// back what it wrote: standard output and error, the frame log and the
// waveform.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "case_name.h"
#include "test_reference.h"
#include "test_support/files.h"
#include "test_support/frame_log_lines.h"
#include "test_support/process.h"
#include "test_support/scratch_folder.h"

namespace bms_e2e {

namespace fs = std::filesystem;

using test_support::LogLine;
using test_support::readFile;
using test_support::RunResult;
using test_support::splitLines;

// The frame log, each line's time checked to have 3 decimals.
inline std::vector<LogLine> parseFrameLog(const std::string &text)
{
    return test_support::parseFrameLog(text, [](const std::string &time, const std::string &line) {
        auto dot = time.find('.');
        EXPECT_NE(dot, std::string::npos) << line;
        EXPECT_EQ(time.size() - dot, 4U) << line;
    });
}

inline std::string hex(const ref::Bytes &bytes)
{
    std::string s;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!s.empty()) {
            s += ' ';
        }
        s += buf;
    }
    return s;
}

// A scratch folder per test, removed afterwards.
class SimTest : public test_support::ScratchFolderTest {
protected:
    SimTest() : ScratchFolderTest("bms-e2e") {}

    RunResult run(const std::vector<std::string> &args) const { return runIn(BMS_SIM_PATH, args); }
};

inline const std::string kBanner = "Battery  Management System .\n";

inline std::string packLine(float v) { return "Pack Voltage= " + ref::fixed(static_cast<double>(v), 6) + "\n"; }

// The whole standard output of a run that printed these pack voltages.
inline std::string expectedOutput(const std::vector<float> &volts)
{
    std::string s = kBanner;
    for (float v : volts) {
        s += packLine(v);
    }
    return s;
}

using Samples = std::array<std::uint16_t, 18>;

inline Samples eightCells(std::uint16_t count)
{
    Samples s{};
    for (int i = 0; i < 8; i++) {
        s[static_cast<std::size_t>(i)] = count;
    }
    return s;
}

}  // namespace bms_e2e
