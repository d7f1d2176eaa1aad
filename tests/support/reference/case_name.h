// SPDX-License-Identifier: Apache-2.0
// Names of parameterised test cases: by their name field, or made from a
// text (an instruction, a command line) that describes the case.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

struct CaseName {
    template <class P> std::string operator()(const ::testing::TestParamInfo<P> &p) const { return p.param.name; }
};

// The text as a case name gtest takes (letters, digits and underscores):
// each run of other characters becomes one underscore, none at either
// end. "ldr r1, [r5, #0]" is ldr_r1_r5_0, "--cells 3" cells_3.
inline std::string caseNameOf(std::string_view text)
{
    std::string name;
    bool gap = false;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            if (gap && !name.empty()) {
                name += '_';
            }
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}
