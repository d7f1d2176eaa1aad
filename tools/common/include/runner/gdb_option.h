// SPDX-License-Identifier: Apache-2.0
// bms-emu's --gdb PORT, apart from the options the runners share.
#pragma once

#include <cstdint>
#include <optional>

namespace CLI {
class App;
}

namespace runner {

// For bms-emu's addArguments (parseRunOptions): halt at reset and serve a
// debugger on 127.0.0.1:PORT (0: a free port). bms-sim has no such option.
void addGdbOption(CLI::App &app, std::optional<std::uint16_t> &port);

}  // namespace runner
