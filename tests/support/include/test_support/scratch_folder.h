// SPDX-License-Identifier: Apache-2.0
// A test fixture with a scratch folder of its own, and child processes run
// with their output in it.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "test_support/process.h"

namespace test_support {

// A test with a scratch folder of its own, made from a unique name starting
// with prefix in the temporary folder and removed afterwards.
class ScratchFolderTest : public ::testing::Test {
protected:
    explicit ScratchFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path file(const std::string &name) const { return dir / name; }

    std::filesystem::path writeFile(const std::string &name, const std::string &text) const
    {
        std::ofstream(file(name)) << text;
        return file(name);
    }

    // Runs program with args, its standard output and error into the files
    // "stdout" and "stderr" of the scratch folder.
    RunResult runIn(const std::string &program, const std::vector<std::string> &args) const
    {
        return runProcess(program, args, file("stdout"), file("stderr"));
    }

    std::filesystem::path dir;

private:
    std::string prefix_;
};

}  // namespace test_support
