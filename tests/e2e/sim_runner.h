// Runs the built bms-sim as a child process in a scratch folder and reads
// back what it wrote: standard output and error, the frame log and the
// waveform.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "test_reference.h"

extern char **environ;

namespace bms_e2e {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

inline std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// One line of the frame log: "<time us with 3 decimals> <kind> <rest>".
struct LogLine {
    std::uint64_t ns;
    std::string kind;
    std::string rest;
};

inline std::vector<LogLine> parseFrameLog(const std::string &text)
{
    std::vector<LogLine> lines;
    for (const std::string &line : splitLines(text)) {
        std::istringstream in(line);
        std::string time, kind;
        in >> time >> kind;
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') {
            rest.erase(0, 1);
        }
        auto dot = time.find('.');
        EXPECT_NE(dot, std::string::npos) << line;
        EXPECT_EQ(time.size() - dot, 4U) << line;
        std::uint64_t ns = std::stoull(time.substr(0, dot)) * 1000 + std::stoull(time.substr(dot + 1));
        lines.push_back({ns, kind, rest});
    }
    return lines;
}

inline std::string hex(const ref::Bytes &bytes)
{
    std::string s;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += (s.empty() ? "" : " ") + std::string(buf);
    }
    return s;
}

// A scratch folder per test, removed afterwards.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "bms-e2e-XXXXXX").string();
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

    RunResult run(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv{BMS_SIM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        for (auto &a : argv) {
            cargv.push_back(const_cast<char *>(a.c_str()));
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
        RunResult r;
        int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << "cannot start " << cargv[0];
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
