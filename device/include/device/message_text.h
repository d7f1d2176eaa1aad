// SPDX-License-Identifier: Apache-2.0
// Text taken from a file or the command line, made fit to be echoed in a
// one-line message on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace device {

// How much of an echoed value a message shows.
inline constexpr std::size_t kEchoBytes = 64;

// text with every control character (C0, DEL and C1, whose UTF-8 form a
// terminal may act on) written as \u00XX and every byte that is not UTF-8
// as \xHH, so that nothing in it can move the cursor, change colours or
// break the line. Longer than most bytes, it is cut at a character's end
// and "..." follows.
std::string printable(std::string_view text, std::size_t most = std::string_view::npos);

}  // namespace device
