// Runs bms-emu and bms-sim as child processes in a scratch folder and reads
// back what they wrote; parses frame logs.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace emu_test {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

struct Output {
    int status = -1;  // exit status, -1 when the process did not exit
    std::string out;
    std::string err;
};

// One line of a frame log: "<µs with 3 decimals> <kind> <rest>".
struct LogLine {
    std::uint64_t ns = 0;
    std::string kind;
    std::string rest;
};

inline std::uint64_t parseMicros(const std::string &text)
{
    auto dot = text.find('.');
    if (dot == std::string::npos) {
        return std::stoull(text) * 1000;
    }
    return std::stoull(text.substr(0, dot)) * 1000 + std::stoull(text.substr(dot + 1));
}

inline std::vector<LogLine> parseFrameLog(const std::string &text)
{
    std::vector<LogLine> out;
    for (const std::string &line : lines(text)) {
        std::istringstream in(line);
        std::string time;
        LogLine l;
        in >> time >> l.kind;
        std::getline(in, l.rest);
        if (!l.rest.empty() && l.rest[0] == ' ') {
            l.rest.erase(0, 1);
        }
        l.ns = parseMicros(time);
        out.push_back(l);
    }
    return out;
}

inline bool imageExists(const std::string &path)
{
    return fs::exists(path);
}

inline std::string testImage(const std::string &name)
{
    return std::string(BMS_EMU_IMAGE_DIR) + "/" + name;
}

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "bms-emu-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path file(const std::string &name) const { return dir / name; }
    fs::path writeFile(const std::string &name, const std::string &text) const
    {
        std::ofstream(file(name)) << text;
        return file(name);
    }

    Output run(const std::string &program, const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        for (auto &a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        std::string outPath = file("stdout").string();
        std::string errPath = file("stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        Output r;
        int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << "cannot start " << program;
        if (rc != 0) {
            return r;
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        r.out = readFile(outPath);
        r.err = readFile(errPath);
        return r;
    }

    fs::path dir;
};

}  // namespace emu_test
