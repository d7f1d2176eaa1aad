// Runs a program as a child process: standard input from /dev/null,
// standard output and error into files, read back with the exit status.
#pragma once

#include <gtest/gtest.h>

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

// Runs program with args, its standard output going to outPath and its
// standard error to errPath. A program that cannot be started is a test
// failure, with status -1 and nothing read.
inline RunResult runProcess(const std::string &program, const std::vector<std::string> &args,
                            const std::filesystem::path &outPath, const std::filesystem::path &errPath)
{
    RunResult r;
    std::optional<int> status = runChild(program, args, outPath, errPath);
    EXPECT_TRUE(status.has_value()) << "cannot start " << program;
    if (!status) {
        return r;
    }
    r.status = *status;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

}  // namespace test_support
