// SPDX-License-Identifier: Apache-2.0
#include "runner/gdb_option.h"

#include <string>

#include <CLI/CLI.hpp>

#include "runner/options.h"

namespace runner {

// Adds --gdb, whose callback runs during the parse and stores the checked port; without the
// option, port stays as the caller left it, and it must outlive the parse.
void addGdbOption(CLI::App &app, std::optional<std::uint16_t> &port)
{
    app.add_option_function<std::string>(
           "--gdb",
           [&port](const std::string &text) { port = static_cast<std::uint16_t>(parseWhole("--gdb", text, 0, 65535)); },
           "Halt at reset and serve GDB on 127.0.0.1:PORT, decimal, 0 to 65535 (0: a free port)")
        ->type_name("PORT");
}

}  // namespace runner
