// SPDX-License-Identifier: Apache-2.0
// The packet layer: framing, checksums, escapes and the decoder's events,
// also for broken and hostile input.
#include "gdb/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emu::gdb {
namespace {

using Kind = Event::Kind;

// One decoder takes the whole input, and the events of all feeds collect in the same vector. With
// byteByByte set, each character is a feed of its own, so the decoder has to carry a half-read
// packet or checksum from one call to the next.
std::vector<Event> decodeAll(const std::string &bytes, bool byteByByte = false)
{
    PacketDecoder d;
    std::vector<Event> out;
    if (byteByByte) {
        for (char c : bytes) {
            d.feed(std::string(1, c), out);
        }
    } else {
        d.feed(bytes, out);
    }
    return out;
}

TEST(Packet, FramesWithTheChecksumOfThePayload)
{
    // The checksum is the sum of the payload bytes modulo 256, as two lower-case hex digits: 'O'
    // 0x4f + 'K' 0x4b = 0x9a.
    EXPECT_EQ(framePacket("OK"), "$OK#9a");
    EXPECT_EQ(framePacket(""), "$#00");
    EXPECT_EQ(framePacket("S05"), "$S05#b8");
}

TEST(Packet, EscapesTheFramingCharactersAndSumsTheEscapedBytes)
{
    // '}' then the byte XOR 0x20: $ -> }\x04, # -> }\x03, } -> }], * -> }\x0a.
    EXPECT_EQ(framePacket("a$b"), std::string("$a}\x04") + "b#" + "44");
    // Seven characters are the '$' and three escaped pairs; the '#' and the checksum after them
    // are left out of the comparison.
    std::string framed = framePacket("#}*");
    EXPECT_EQ(framed.substr(0, 7), std::string("$}\x03}]}\x0a"));
}

TEST(Packet, EveryByteValueSurvivesFramingAndDecoding)
{
    std::string all;
    for (int i = 0; i < 256; i++) {
        all += static_cast<char>(i);
    }
    auto events = decodeAll(framePacket(all));
    ASSERT_EQ(events.size(), 1U);
    ASSERT_EQ(events[0].kind, Kind::Packet);
    std::string back;
    // The decoder hands over the payload still escaped, so it must be unescaped before it can
    // equal the input.
    ASSERT_TRUE(unescapeBinary(events[0].payload, back));
    EXPECT_EQ(back, all);
}

struct DecodeCase {
    const char *name;
    std::string input;
    std::vector<Event> expected;
};

// Failure messages name the case, not the bytes of the struct.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class Decoder : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decoder, GivesTheEventsInOrder)
{
    const DecodeCase &c = GetParam();
    EXPECT_EQ(decodeAll(c.input), c.expected);
    EXPECT_EQ(decodeAll(c.input, true), c.expected) << "fed a byte at a time";
}

// Exactly the longest payload the decoder accepts. Its case below takes the two checksum digits
// from framePacket by skipping the payload, '$' and '#'; four more bytes turn it into the overlong
// case.
const std::string kLong(kMaxPayload, 'a');

INSTANTIATE_TEST_SUITE_P(
    Inputs, Decoder,
    testing::Values(
        DecodeCase{"packet", "$g#67", {{Kind::Packet, "g"}}},
        DecodeCase{"upper_case_checksum", "$OK#9A", {{Kind::Packet, "OK"}}},
        DecodeCase{"empty_packet", "$#00", {{Kind::Packet, ""}}},
        DecodeCase{"acks_and_interrupt", "+-\x03", {{Kind::Ack, ""}, {Kind::Nak, ""}, {Kind::Interrupt, ""}}},
        DecodeCase{"bad_checksum", "$g#68", {{Kind::BadChecksum, ""}}},
        DecodeCase{"checksum_not_hex", "$g#6z", {{Kind::BadChecksum, ""}}},
        DecodeCase{"noise_before_a_packet", "xyz\r\n$g#67", {{Kind::Packet, "g"}}},
        DecodeCase{"restarted_packet", "$m12$g#67", {{Kind::Packet, "g"}}},
        DecodeCase{"interrupt_byte_inside_a_packet_is_data", "$\x03#03", {{Kind::Packet, "\x03"}}},
        DecodeCase{"escapes_kept_for_the_command", "$X0,1:}\x03#9f", {{Kind::Packet, "X0,1:}\x03"}}},
        DecodeCase{"two_packets", "$g#67+$?#3f", {{Kind::Packet, "g"}, {Kind::Ack, ""}, {Kind::Packet, "?"}}},
        DecodeCase{
            "longest_packet", "$" + kLong + "#" + framePacket(kLong).substr(kLong.size() + 2), {{Kind::Packet, kLong}}},
        DecodeCase{"overlong_packet_then_a_good_one",
                   "$" + kLong + "aaaa#00$g#67",
                   {{Kind::Overlong, ""}, {Kind::Packet, "g"}}},
        DecodeCase{"unterminated_packet", "$g", {}}),
    [](const testing::TestParamInfo<DecodeCase> &p) { return std::string(p.param.name); });

TEST(Packet, UnescapeRefusesALoneEscape)
{
    std::string out;
    // The pair "}]" decodes to '}', as 0x5d XOR 0x20 is 0x7d. A '}' at the very end has no byte to
    // decode and is an error.
    EXPECT_TRUE(unescapeBinary("a}]b", out));
    EXPECT_EQ(out, "a}b");
    EXPECT_FALSE(unescapeBinary("ab}", out));
}

TEST(Packet, HexRoundTripAndItsErrors)
{
    std::string out;
    // The length is given because the literal starts with a NUL, at which the plain constructor
    // would stop and leave an empty string.
    EXPECT_EQ(toHex(std::string("\x00\x7f\xff", 3)), "007fff");
    EXPECT_TRUE(fromHex("007FfF", out));
    EXPECT_EQ(out, std::string("\x00\x7f\xff", 3));
    EXPECT_FALSE(fromHex("abc", out));
    EXPECT_FALSE(fromHex("0g", out));
    EXPECT_EQ(hexDigit('G'), -1);
}

}  // namespace
}  // namespace emu::gdb
