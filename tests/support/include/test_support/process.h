// Runs a program as a child process: standard input from /dev/null,
// standard output and error into files, read back with the exit status.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/files.h"

extern char **environ;

namespace test_support {

struct RunResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Starts program with args, standard input from /dev/null, its standard
// output going to outPath and its standard error to errPath. Returns its
// process id; a program that cannot be started is a test failure, and -1.
inline pid_t startProcess(const std::string &program, const std::vector<std::string> &args,
                          const std::filesystem::path &outPath, const std::filesystem::path &errPath)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    const std::string out = outPath.string();
    const std::string err = errPath.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << program;
    return rc == 0 ? pid : -1;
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
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

}  // namespace test_support
