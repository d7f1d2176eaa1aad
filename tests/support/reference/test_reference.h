// SPDX-License-Identifier: Apache-2.0
// Reference computations for the tests, written independently of the code
// under test: the link's check code, command frames built from their
// documented layout, the exact decimal text of a double, and the pack
// voltage of a set of samples.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ref {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/ARC bit by bit: reflected polynomial 0xA001, initial value 0.
inline std::uint16_t crc16(const std::uint8_t *data, std::size_t length)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; i++) {
        crc = static_cast<std::uint16_t>(crc ^ data[i]);
        for (int bit = 0; bit < 8; bit++) {
            bool lsb = (crc & 1U) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (lsb) {
                crc = static_cast<std::uint16_t>(crc ^ 0xA001U);
            }
        }
    }
    return crc;
}

inline std::uint16_t crc16(const Bytes &bytes) { return crc16(bytes.data(), bytes.size()); }

// Appends the check bytes, low byte first.
inline Bytes withCheck(Bytes bytes)
{
    std::uint16_t c = crc16(bytes);
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFFU));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    return bytes;
}

// A command frame: init byte (0x80 | type | 0x08 for a two-byte address |
// size code, 7 for eight bytes), the device id for the single and group
// types 0x00-0x30, the address, the data and the check bytes.
inline Bytes command(std::uint8_t id, std::uint16_t address, const Bytes &data, std::uint8_t type)
{
    std::uint8_t size = data.size() == 8 ? 7 : static_cast<std::uint8_t>(data.size());
    bool wide = address > 255;
    Bytes f{static_cast<std::uint8_t>(0x80U | type | (wide ? 0x08U : 0U) | size)};
    if (type == 0x00 || type == 0x10 || type == 0x20 || type == 0x30) {
        f.push_back(id);
    }
    if (wide) {
        f.push_back(static_cast<std::uint8_t>(address >> 8));
    }
    f.push_back(static_cast<std::uint8_t>(address & 0xFFU));
    f.insert(f.end(), data.begin(), data.end());
    return withCheck(f);
}

// The low bytes of value, most significant first.
inline Bytes bigEndian(std::uint64_t value, int bytes)
{
    Bytes b;
    for (int k = bytes - 1; k >= 0; k--) {
        b.push_back(static_cast<std::uint8_t>((value >> (8 * k)) & 0xFFU));
    }
    return b;
}

// A response frame: length code (data bytes - 1), data, check bytes.
inline Bytes response(const Bytes &data)
{
    Bytes f{static_cast<std::uint8_t>(data.size() - 1)};
    f.insert(f.end(), data.begin(), data.end());
    return withCheck(f);
}

// The answer to a sampling request: 18 samples, high byte first.
inline Bytes sampleResponse(const std::array<std::uint16_t, 18> &samples)
{
    Bytes data;
    for (std::uint16_t s : samples) {
        data.push_back(static_cast<std::uint8_t>(s >> 8));
        data.push_back(static_cast<std::uint8_t>(s & 0xFFU));
    }
    return response(data);
}

constexpr double kVoltsPerCount = 0.000076295;

// Count of a cell voltage: round(V / 0.000076295).
inline std::uint16_t countForVolts(double volts)
{
    return static_cast<std::uint16_t>(std::llround(volts / kVoltsPerCount));
}

// Pack voltage as the firmware is required to compute it: each of samples
// 1-8 (bytes 1-16, high byte first) converted to volts in double, rounded to
// float, and summed in float in cell order.
inline float packVolts(const std::uint8_t *frame)
{
    float sum = 0.0F;
    for (int i = 1; i <= 8; i++) {
        int count = (frame[2 * i - 1] << 8) | frame[2 * i];
        sum = sum + static_cast<float>(static_cast<double>(count) * kVoltsPerCount);
    }
    return sum;
}

inline float packVolts(const std::array<std::uint16_t, 18> &samples)
{
    return packVolts(sampleResponse(samples).data());
}

// Exact decimal text of v with the given number of decimals, rounded half
// away from zero. The C library prints the exact binary value when asked
// for enough decimals (a double has at most 1074); the rounding to the
// requested decimals is done here on that exact digit string.
inline std::string fixed(double v, int decimals)
{
    std::vector<char> buf(1500);
    std::snprintf(buf.data(), buf.size(), "%.1100f", std::fabs(v));
    std::string exact = buf.data();
    auto dot = exact.find('.');
    std::string digits = exact.substr(0, dot) + exact.substr(dot + 1, static_cast<std::size_t>(decimals));
    bool up = exact[dot + 1 + static_cast<std::size_t>(decimals)] >= '5';
    if (up) {
        int i = static_cast<int>(digits.size()) - 1;
        for (; i >= 0 && digits[static_cast<std::size_t>(i)] == '9'; i--) {
            digits[static_cast<std::size_t>(i)] = '0';
        }
        if (i >= 0) {
            digits[static_cast<std::size_t>(i)]++;
        } else {
            digits.insert(digits.begin(), '1');
        }
    }
    // Appended piece by piece: GCC 12 at -O3 reports a false overlap
    // (-Wrestrict) in the inlined insert of a "literal" + string.
    std::size_t intLen = digits.size() - static_cast<std::size_t>(decimals);
    std::string text = std::signbit(v) ? "-" : "";
    text.append(digits, 0, intLen);
    if (decimals > 0) {
        text += '.';
        text.append(digits, intLen);
    }
    return text;
}

}  // namespace ref
