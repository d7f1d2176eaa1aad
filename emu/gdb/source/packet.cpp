// SPDX-License-Identifier: Apache-2.0
#include "gdb/packet.h"

namespace emu::gdb {

// Both letter cases are accepted, so 'b' and 'B' both give 11. The -1 lets feed and fromHex tell a
// bad digit from the value 0.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The decoder's state lives in members, so a packet may arrive split over several calls at any
// byte. Events are appended to out in stream order; what out already holds is kept.
void PacketDecoder::feed(std::string_view bytes, std::vector<Event> &out)
{
    for (char c : bytes) {
        auto byte = static_cast<std::uint8_t>(c);
        switch (state_) {
        case State::Idle:
            if (c == '$') {
                state_ = State::Payload;
                payload_.clear();
                overlong_ = false;
                sum_ = 0;
            } else if (c == '+') {
                out.push_back({Event::Kind::Ack, {}});
            } else if (c == '-') {
                out.push_back({Event::Kind::Nak, {}});
            } else if (byte == 0x03) {
                out.push_back({Event::Kind::Interrupt, {}});
            }
            // Anything else between packets is line noise.
            break;
        case State::Payload:
        case State::Overlong:
            if (c == '#') {
                state_ = State::Check1;
            } else if (c == '$') {
                // A raw '$' cannot be inside a packet: the client started
                // over, the partial packet is dropped.
                payload_.clear();
                overlong_ = false;
                sum_ = 0;
                state_ = State::Payload;
            } else {
                // The sum covers the bytes as sent, escapes included, and wraps modulo 256.
                sum_ = static_cast<std::uint8_t>(sum_ + byte);
                // A payload of exactly kMaxPayload bytes still fits; the next byte marks the
                // packet overlong. Later bytes are dropped, but the scan for '#' goes on, so the
                // decoder stays in step with the stream.
                if (payload_.size() < kMaxPayload) {
                    payload_ += c;
                } else {
                    overlong_ = true;
                    state_ = State::Overlong;
                }
            }
            break;
        case State::Check1:
            // Whatever follows '#' is taken as a digit, even a '$'; a non-hex one shows up as
            // BadChecksum once the second has come.
            check1_ = c;
            state_ = State::Check2;
            break;
        case State::Check2: {
            state_ = State::Idle;
            int hi = hexDigit(check1_);
            int lo = hexDigit(c);
            // Tested before the checksum, so an overlong packet is reported as such whether or not
            // its sum matches.
            if (overlong_) {
                out.push_back({Event::Kind::Overlong, {}});
            } else if (hi < 0 || lo < 0 || static_cast<std::uint8_t>(hi * 16 + lo) != sum_) {
                out.push_back({Event::Kind::BadChecksum, {}});
            } else {
                out.push_back({Event::Kind::Packet, payload_});
            }
            payload_.clear();
            // Asks for the buffer back, so that one large packet does not hold its memory while
            // idle.
            payload_.shrink_to_fit();
            break;
        }
        }
    }
}

std::string framePacket(std::string_view payload)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "$";
    std::uint8_t sum = 0;
    // Escaped bytes are summed in their sent form, which is what the client adds up: "OK" gives
    // 0x4f + 0x4b = 0x9a, framed as "$OK#9a".
    auto put = [&](char c) {
        out += c;
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    };
    for (char c : payload) {
        // '*' is escaped because in a reply it would start a run-length repeat.
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            put('}');
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out += '#';
    out += kDigits[sum >> 4];
    out += kDigits[sum & 0xF];
    return out;
}

// out is cleared first, so in must not view it. On false it keeps the bytes decoded so far.
bool unescapeBinary(std::string_view in, std::string &out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); i++) {
        if (in[i] == '}') {
            if (++i == in.size()) {
                return false;
            }
            out += static_cast<char>(in[i] ^ 0x20);
        } else {
            out += in[i];
        }
    }
    return true;
}

std::string toHex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Unsigned before the shift: a byte from 0x80 up could otherwise be negative and index
        // outside kDigits.
        auto b = static_cast<std::uint8_t>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// Empty input is valid and gives empty output. After a bad digit out holds the bytes before it, so
// callers must check the result.
bool fromHex(std::string_view hex, std::string &out)
{
    out.clear();
    if (hex.size() % 2 != 0) {
        return false;
    }
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexDigit(hex[i]);
        int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

}  // namespace emu::gdb
