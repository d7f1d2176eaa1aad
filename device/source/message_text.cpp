// SPDX-License-Identifier: Apache-2.0
#include "device/message_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace device {

namespace {

// The length of the UTF-8 sequence at text[pos], or 0 when none starts
// there (a stray continuation byte, an overlong or surrogate form, a cut
// sequence).
std::size_t utf8Length(std::string_view text, std::size_t pos)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(pos);
    std::size_t n = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (pos + n > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < n; i++) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    bool overlong = (n == 3 && code < 0x800) || (n == 4 && code < 0x10000);
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : n;
}

std::string escaped(const char *format, unsigned value)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

std::string printable(std::string_view text, std::size_t most)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto c = static_cast<unsigned char>(text[pos]);
        std::size_t n = utf8Length(text, pos);
        if (pos + std::max<std::size_t>(n, 1) > most) {
            return out + "...";
        }
        if (n == 0) {
            out += escaped("\\x%02x", c);
            pos++;
        } else if (c < 0x20 || c == 0x7F) {
            out += escaped("\\u%04x", c);
            pos++;
        } else if (c == 0xC2 && static_cast<unsigned char>(text[pos + 1]) < 0xA0) {
            // U+0080 ... U+009F, the C1 controls (U+009B starts a sequence as
            // ESC [ does): the second byte is the code point.
            out += escaped("\\u%04x", static_cast<unsigned char>(text[pos + 1]));
            pos += 2;
        } else {
            out.append(text, pos, n);
            pos += n;
        }
    }
    return out;
}

}  // namespace device
