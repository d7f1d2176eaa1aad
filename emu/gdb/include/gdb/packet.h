// SPDX-License-Identifier: Apache-2.0
// The GDB remote protocol's framing: "$payload#cc", where cc is the sum of
// the payload bytes modulo 256 in two hex digits, acknowledged by "+" (or
// "-" to have it sent again); a raw 0x03 byte from the client asks to
// interrupt the running target. In binary data "}" escapes the next byte
// (sent XOR 0x20).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emu::gdb {

// Longest payload taken from the client; announced as PacketSize (hex).
constexpr std::size_t kMaxPayload = 0x4000;

struct Event {
    enum class Kind {
        Packet,       // a whole packet with a good checksum: payload as sent (escapes kept)
        BadChecksum,  // a whole packet whose checksum does not match, or is not hex
        Overlong,     // a packet longer than kMaxPayload, dropped
        Interrupt,    // 0x03 outside a packet
        Ack,          // '+'
        Nak,          // '-'
    };
    Kind kind;
    std::string payload;
    bool operator==(const Event &) const = default;
};

// Splits the client's byte stream into events. Memory stays bounded: a
// packet is kept only up to kMaxPayload bytes.
class PacketDecoder {
public:
    void feed(std::string_view bytes, std::vector<Event> &out);

private:
    enum class State { Idle, Payload, Overlong, Check1, Check2 };
    State state_ = State::Idle;
    std::string payload_;
    bool overlong_ = false;
    std::uint8_t sum_ = 0;
    char check1_ = 0;
};

// The framed packet for a reply: "$", the payload with '$', '#', '}' and '*'
// escaped, "#" and the checksum.
std::string framePacket(std::string_view payload);

// Undoes the escapes of binary data; false when the data ends in a lone '}'.
bool unescapeBinary(std::string_view in, std::string &out);

// Hex helpers of the protocol.
std::string toHex(std::string_view bytes);
bool fromHex(std::string_view hex, std::string &out);  // false on an odd length or a non-hex digit
int hexDigit(char c);                                  // -1 when c is not a hex digit

}  // namespace emu::gdb
