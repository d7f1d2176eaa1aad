// SPDX-License-Identifier: Apache-2.0
// The lines of a frame log: "<time in us with 3 decimals> <kind> <rest>".
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/files.h"

namespace test_support {

struct LogLine {
    std::uint64_t ns = 0;
    std::string kind;
    std::string rest;
};

// A time in microseconds, "<us>.<3 decimals>" or whole "<us>", in ns.
inline std::uint64_t parseMicros(const std::string &text)
{
    auto dot = text.find('.');
    if (dot == std::string::npos) {
        return std::stoull(text) * 1000;
    }
    return std::stoull(text.substr(0, dot)) * 1000 + std::stoull(text.substr(dot + 1));
}

// Called with each line's time field and the whole line, for a suite's own
// checks of the time's form.
using TimeCheck = std::function<void(const std::string &time, const std::string &line)>;

inline std::vector<LogLine> parseFrameLog(const std::string &text, const TimeCheck &checkTime = {})
{
    std::vector<LogLine> out;
    for (const std::string &line : splitLines(text)) {
        std::istringstream in(line);
        std::string time;
        LogLine l;
        in >> time >> l.kind;
        std::getline(in, l.rest);
        if (!l.rest.empty() && l.rest[0] == ' ') {
            l.rest.erase(0, 1);
        }
        if (checkTime) {
            checkTime(time, line);
        }
        l.ns = parseMicros(time);
        out.push_back(l);
    }
    return out;
}

}  // namespace test_support
