// SPDX-License-Identifier: Apache-2.0
// Echoed text: nothing a file or an argument holds can act on a terminal,
// and a long value is cut at a character's end.
#include "device/message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using device::printable;

TEST(Printable, EscapesControlsAndBytesThatAreNotUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain text, 1.5 V", "plain text, 1.5 V"},
        {"\x1b[31mred", "\\u001b[31mred"},
        {"a\nb\rc\td", "a\\u000ab\\u000dc\\u0009d"},
        {std::string("nul\0byte", 8), "nul\\u0000byte"},
        {"del\x7f", "del\\u007f"},
        {"\xc2\x9b"
         "2J",
         "\\u009b2J"},  // C1 CSI
        {"\xc2\x80 \xc2\x9f \xc2\xa0", "\\u0080 \\u009f \xc2\xa0"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8b", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8b"},
        {"\xff", "\\xff"},
        {"cut \xc3", "cut \\xc3"},
        {"\xc3(", "\\xc3("},
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong again
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\x80 stray", "\\x80 stray"},
    };
    for (const auto &[text, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(printable(text), shown);
    }
}

TEST(Printable, CutsALongValueAtACharactersEnd)
{
    EXPECT_EQ(printable("abcdef", 6), "abcdef");
    EXPECT_EQ(printable("abcdefg", 6), "abcdef...");
    EXPECT_EQ(printable("\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9...");  // not half an é
    EXPECT_EQ(printable("\x1b\x1b\x1b", 2), "\\u001b\\u001b...");        // counted in the text's bytes
    EXPECT_EQ(printable(std::string(1000, 'k'), device::kEchoBytes), std::string(64, 'k') + "...");
}

}  // namespace
