// SPDX-License-Identifier: Apache-2.0
// The two runners the option and output suites start as child processes:
// bms-sim, and bms-emu when the emulated board is built (its paths come
// from the build as BMS_SIM_PATH and BMS_EMU_PATH).
#pragma once

#include <ostream>
#include <vector>

namespace options_test {

struct Runner {
    const char *name;
    const char *path;
    bool takesImage;  // the emulated board's IMAGE argument
};

// Shown by the test runner in place of the raw bytes.
inline void PrintTo(const Runner &r, std::ostream *os) { *os << "bms-" << r.name; }

inline const std::vector<Runner> &runners()
{
    static const std::vector<Runner> all = {
        {"sim", BMS_SIM_PATH, false},
#ifdef BMS_EMU_PATH
        {"emu", BMS_EMU_PATH, true},
#endif
    };
    return all;
}

}  // namespace options_test
