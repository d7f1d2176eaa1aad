// SPDX-License-Identifier: Apache-2.0
// Runs bms-emu and bms-sim as child processes in a scratch folder and reads
// back what they wrote; parses frame logs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/files.h"
#include "test_support/frame_log_lines.h"
#include "test_support/process.h"
#include "test_support/scratch_folder.h"

namespace emu_test {

namespace fs = std::filesystem;

using test_support::LogLine;
using test_support::parseFrameLog;
using test_support::parseMicros;
using test_support::readFile;
using test_support::splitLines;
using Output = test_support::RunResult;

inline bool imageExists(const std::string &path) { return fs::exists(path); }

// All that was written to a file a board writes its console to.
using test_support::fileText;

inline std::string testImage(const std::string &name) { return std::string(BMS_EMU_IMAGE_DIR) + "/" + name; }

class ScratchTest : public test_support::ScratchFolderTest {
protected:
    ScratchTest() : ScratchFolderTest("bms-emu-test") {}

    Output run(const std::string &program, const std::vector<std::string> &args) const { return runIn(program, args); }
};

}  // namespace emu_test
