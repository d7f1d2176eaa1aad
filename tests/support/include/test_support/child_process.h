// SPDX-License-Identifier: Apache-2.0
// Runs a program as a child process and waits for it: standard input from
// /dev/null, standard output and error into files. Free of any test
// framework, for the suites' own programs as for their tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace test_support {

// Starts program with args: standard input from /dev/null, standard output
// and error into the files. Its process id, or nothing when it could not
// be started.
inline std::optional<pid_t> startChild(const std::string &program, const std::vector<std::string> &args,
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
    if (rc != 0) {
        return std::nullopt;
    }
    return pid;
}

// Waits for a child: its exit status, -1 when it did not exit normally.
inline int waitChild(pid_t pid)
{
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Runs program as startChild starts it and waits for it: its exit status,
// -1 when it did not exit normally; nothing when it could not be started.
inline std::optional<int> runChild(const std::string &program, const std::vector<std::string> &args,
                                   const std::filesystem::path &outPath, const std::filesystem::path &errPath)
{
    std::optional<pid_t> pid = startChild(program, args, outPath, errPath);
    if (!pid) {
        return std::nullopt;
    }
    return waitChild(*pid);
}

}  // namespace test_support
