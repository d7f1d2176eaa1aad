// SPDX-License-Identifier: Apache-2.0
// Reading files and splitting text into lines, for the tests.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The whole file as it is, byte for byte; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// All that was written to a stream open for update (a std::tmpfile()),
// flushed first.
inline std::string fileText(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    std::string s;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        s += static_cast<char>(c);
    }
    return s;
}

// The lines of a text, without their line breaks.
inline std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace test_support
