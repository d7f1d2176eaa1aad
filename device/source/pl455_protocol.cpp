// SPDX-License-Identifier: Apache-2.0
#include "device/pl455_protocol.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace device {

namespace {

constexpr std::uint8_t kCommandBit = 0x80;
constexpr std::uint8_t kAddr16Bit = 0x08;
constexpr std::uint8_t kSizeMask = 0x07;
constexpr std::uint8_t kTypeMask = 0x70;

bool carriesId(std::uint8_t type) { return type <= static_cast<std::uint8_t>(RequestType::GroupNoResponse); }

std::size_t dataLength(std::uint8_t init)
{
    std::size_t size = init & kSizeMask;
    return size == 7 ? 8 : size;
}

// CRC-16/ARC from tables, four bytes a step. kCrcTables[0][i] is the
// remainder of the byte i shifted out bit by bit through the reflected
// polynomial; kCrcTables[k][i] is that remainder carried on through k zero
// bytes, i.e. what byte i contributes when k more bytes follow it in the
// step. The four lookups of a step are independent, so the step costs
// little more than one byte's.
using CrcTable = std::array<std::uint16_t, 256>;

constexpr std::array<CrcTable, 4> makeCrcTables()
{
    std::array<CrcTable, 4> tables{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xA001U : crc >> 1;
        }
        tables[0][i] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < tables.size(); k++) {
        for (unsigned i = 0; i < 256; i++) {
            unsigned prev = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ tables[0][prev & 0xFFU]);
        }
    }
    return tables;
}

constexpr std::array<CrcTable, 4> kCrcTables = makeCrcTables();
static_assert(kCrcTables[0][1] == 0xC0C1 && kCrcTables[0][128] == 0xA001 && kCrcTables[0][255] == 0x4040);

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t *p = bytes.data();
    std::size_t n = bytes.size();
    unsigned crc = 0;
    for (; n >= 4; n -= 4, p += 4) {
        // The remainder's two bytes meet the step's first two bytes.
        unsigned first = (crc ^ p[0]) & 0xFFU;
        unsigned second = ((crc >> 8) ^ p[1]) & 0xFFU;
        crc = kCrcTables[3][first] ^ kCrcTables[2][second] ^ kCrcTables[1][p[2]] ^ kCrcTables[0][p[3]];
    }
    for (; n > 0; n--, p++) {
        crc = (crc >> 8) ^ kCrcTables[0][(crc ^ *p) & 0xFFU];
    }
    return static_cast<std::uint16_t>(crc);
}

std::optional<std::size_t> commandFrameLength(std::uint8_t init)
{
    if ((init & kCommandBit) == 0) {
        return std::nullopt;
    }
    std::uint8_t type = init & kTypeMask;
    std::size_t idLen = carriesId(type) ? 1 : 0;
    std::size_t addrLen = (init & kAddr16Bit) != 0 ? 2 : 1;
    return 1 + idLen + addrLen + dataLength(init) + 2;
}

std::optional<CommandFrame> decodeCommandFrame(std::span<const std::uint8_t> frame)
{
    if (frame.empty()) {
        return std::nullopt;
    }
    auto length = commandFrameLength(frame[0]);
    if (!length || *length != frame.size()) {
        return std::nullopt;
    }
    std::size_t body = frame.size() - 2;
    std::uint16_t check = static_cast<std::uint16_t>(frame[body] | (frame[body + 1] << 8));
    if (crc16(frame.first(body)) != check) {
        return std::nullopt;
    }
    CommandFrame f;
    std::uint8_t init = frame[0];
    f.type = static_cast<RequestType>(init & kTypeMask);
    std::size_t pos = 1;
    if (carriesId(init & kTypeMask)) {
        f.id = frame[pos++];
    }
    if ((init & kAddr16Bit) != 0) {
        f.address = static_cast<std::uint16_t>((frame[pos] << 8) | frame[pos + 1]);
        pos += 2;
    } else {
        f.address = frame[pos++];
    }
    f.dataSize = body - pos;  // at most kMaxCommandData: the length code says so
    std::copy(frame.begin() + static_cast<std::ptrdiff_t>(pos), frame.begin() + static_cast<std::ptrdiff_t>(body),
              f.bytes.begin());
    return f;
}

void putCheck(std::span<std::uint8_t> frame, std::size_t body)
{
    const std::uint16_t check = crc16(frame.first(body));
    frame[body] = static_cast<std::uint8_t>(check & 0xFF);
    frame[body + 1] = static_cast<std::uint8_t>(check >> 8);
}

std::vector<std::uint8_t> buildResponse(std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> frame(1 + data.size() + 2);
    frame[0] = static_cast<std::uint8_t>(data.size() - 1);
    std::copy(data.begin(), data.end(), frame.begin() + 1);
    putCheck(frame, 1 + data.size());
    return frame;
}

std::vector<std::uint8_t> buildSampleResponse(std::span<const std::uint16_t> samples)
{
    std::vector<std::uint8_t> frame(sampleResponseLength(samples.size()));
    putSampleResponse(samples, frame);
    return frame;
}

void putSampleResponse(std::span<const std::uint16_t> samples, std::span<std::uint8_t> out)
{
    // Length code, samples high byte first, check bytes.
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    const std::size_t dataBytes = 2 * samples.size();
    out[0] = static_cast<std::uint8_t>(dataBytes - 1);
    std::uint8_t *to = out.data() + 1;
    std::size_t i = 0;
    // Four samples a step: their bytes in memory, each pair turned round
    // to high first on a little-endian host.
    for (; i + 4 <= samples.size(); i += 4) {
        std::uint64_t four = 0;
        std::memcpy(&four, samples.data() + i, sizeof four);
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFU;
            four = ((four & kLow) << 8) | ((four >> 8) & kLow);
        }
        std::memcpy(to + 2 * i, &four, sizeof four);
    }
    for (; i < samples.size(); i++) {
        to[2 * i] = static_cast<std::uint8_t>(samples[i] >> 8);
        to[2 * i + 1] = static_cast<std::uint8_t>(samples[i] & 0xFF);
    }
    putCheck(out, 1 + dataBytes);
}

}  // namespace device
