// SPDX-License-Identifier: Apache-2.0
// Runs a program as a child process: standard input from /dev/null,
// standard output and error into files, read back with the exit status.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/files.h"

namespace test_support {

struct RunResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Starts program with args, its standard output going to outPath and its
// standard error to errPath. Returns its process id; a program that cannot
// be started is a test failure, and -1.
inline pid_t startProcess(const std::string &program, const std::vector<std::string> &args,
                          const std::filesystem::path &outPath, const std::filesystem::path &errPath)
{
    std::optional<pid_t> pid = startChild(program, args, outPath, errPath);
    EXPECT_TRUE(pid.has_value()) << "cannot start " << program;
    return pid.value_or(-1);
}

// Runs program as startProcess starts it and waits for its end. A program
// that cannot be started has status -1 and nothing read.
inline RunResult runProcess(const std::string &program, const std::vector<std::string> &args,
                            const std::filesystem::path &outPath, const std::filesystem::path &errPath)
{
    RunResult r;
    pid_t pid = startProcess(program, args, outPath, errPath);
    if (pid < 0) {
        return r;
    }
    r.status = waitChild(pid);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

}  // namespace test_support
