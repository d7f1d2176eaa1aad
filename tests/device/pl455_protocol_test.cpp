// SPDX-License-Identifier: Apache-2.0
// The device side of the link's wire format: its check code against the
// bit-by-bit reference, command frames decoded, response frames built.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "device/pl455_protocol.h"
#include "test_reference.h"

namespace {

using ref::Bytes;

// One input for the check code. The table is shared by the comparison with the reference and by
// the check-to-zero test, and the name is what a failure prints.
struct CrcCase {
    std::string name;
    Bytes bytes;
};

// Byte i is i * mul + add modulo 256: 37 and 11 give 11, 48, 85 and so on. With an odd mul the
// sequence meets all 256 values before it repeats, so a pattern of 256 bytes or more holds every
// byte value.
Bytes pattern(std::size_t n, unsigned mul, unsigned add)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++) {
        b[i] = static_cast<std::uint8_t>((i * mul + add) & 0xFFU);
    }
    return b;
}

std::vector<CrcCase> crcCases()
{
    std::vector<CrcCase> cases = {
        {"empty", {}},
        {"check string", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}},
        {"zeros", Bytes(39, 0x00)},
        {"ones", Bytes(39, 0xFF)},
        {"sampling request", {0x81, 0x00, 0x02, 0x01}},
        {"two-byte address write", {0x99, 0x05, 0x01, 0x00, 0x01}},
        {"answer of 3.7 V cells", ref::response(Bytes(36, 0xBD))},
    };
    // The lengths sit on and beside 8 and 16, and at the frame sizes: 39 is a length byte, 36 data
    // bytes and two check bytes, 131 the same around 128 data bytes.
    for (std::size_t n : {1U, 2U, 3U, 7U, 8U, 15U, 16U, 17U, 37U, 38U, 39U, 128U, 131U, 300U, 4096U}) {
        cases.push_back({"pattern " + std::to_string(n), pattern(n, 37, 11)});
        cases.push_back({"other pattern " + std::to_string(n), pattern(n, 201, 254)});
    }
    // Every single byte and every pair of a byte with its complement.
    for (unsigned v = 0; v < 256; v++) {
        cases.push_back({"byte " + std::to_string(v), {static_cast<std::uint8_t>(v)}});
        // ~v is a full-width integer, so the cast keeps only its low eight bits: 0x01 is paired
        // with 0xFE.
        cases.push_back({"pair " + std::to_string(v), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(~v)}});
    }
    return cases;
}

TEST(DeviceCrc16, MatchesTheBitwiseReference)
{
    for (const CrcCase &c : crcCases()) {
        EXPECT_EQ(device::crc16(c.bytes), ref::crc16(c.bytes)) << c.name;
    }
}

// Buffers of random bytes and random lengths, so that every alignment of
// a table step meets every byte value.
TEST(DeviceCrc16, MatchesTheBitwiseReferenceOnRandomData)
{
    // The fixed seed repeats the same buffers on each run with a given standard library, so a
    // buffer number in a failure can be found again.
    std::mt19937 random(20261225);
    std::uniform_int_distribution<int> length(0, 300);
    // Drawn as int and narrowed afterwards, since the standard does not allow a byte type as the
    // parameter of uniform_int_distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 2000; n++) {
        Bytes b(static_cast<std::size_t>(length(random)));
        for (auto &v : b) {
            v = static_cast<std::uint8_t>(byte(random));
        }
        ASSERT_EQ(device::crc16(b), ref::crc16(b)) << "buffer " << n << " of " << b.size() << " bytes";
    }
}

TEST(DeviceCrc16, KnownValues)
{
    // Literal values, so that an error shared by the device's code and the reference would still
    // show.
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(device::crc16(check), 0xBB3D);
    // With no bytes to take in, the result is the starting value, 0.
    EXPECT_EQ(device::crc16(Bytes{}), 0x0000);
    EXPECT_EQ(device::crc16(Bytes{0x01}), 0xC0C1);
    // The top bit of the byte reaches the low end only at the eighth shift, so the polynomial is
    // applied once and stands alone in the result.
    EXPECT_EQ(device::crc16(Bytes{0x80}), 0xA001);
    // The sampling request as the firmware sends it: check bytes E8 9C.
    EXPECT_EQ(device::crc16(Bytes{0x81, 0x00, 0x02, 0x01}), 0x9CE8);
}

// A frame followed by its own check bytes, low first, checks to 0.
TEST(DeviceCrc16, FrameWithItsCheckBytesChecksToZero)
{
    for (const CrcCase &c : crcCases()) {
        // This needs a start of 0, no final inversion and the low byte first. For the single byte
        // 01 the code is C0C1: appending C1 cancels the low half and leaves 00C0, and C0 then
        // cancels that.
        EXPECT_EQ(device::crc16(ref::withCheck(c.bytes)), 0) << c.name;
    }
}

TEST(DeviceProtocol, BuildsResponsesWithLengthCodeAndCheckBytes)
{
    // The length code is the number of data bytes less one, so 1 gives 0x00, 36 gives 0x23 and 128
    // gives 0x7F.
    for (std::size_t n : {1U, 2U, 36U, 128U}) {
        Bytes data = pattern(n, 13, 5);
        EXPECT_EQ(device::buildResponse(data), ref::response(data)) << n << " data bytes";
    }
    // Samples go out high byte first; 0x00FF and 0xFF00 would turn into each other if the bytes
    // were swapped.
    const std::vector<std::uint16_t> samples = {0xBDA9, 0x0000, 0xFFFF, 0x1234, 0x00FF, 0xFF00};
    EXPECT_EQ(device::buildSampleResponse(samples),
              ref::response({0xBD, 0xA9, 0x00, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x00, 0xFF, 0xFF, 0x00}));
    std::vector<std::uint16_t> eighteen(18);
    Bytes wire;
    for (std::size_t i = 0; i < eighteen.size(); i++) {
        // The sum passes 16 bits from i = 12 on, where 0x1053F is cut to 0x053F; the wire bytes
        // are taken from the stored value, so both sides agree.
        eighteen[i] = static_cast<std::uint16_t>(0x3873 + 0x1111 * i);
        wire.push_back(static_cast<std::uint8_t>(eighteen[i] >> 8));
        wire.push_back(static_cast<std::uint8_t>(eighteen[i] & 0xFF));
    }
    Bytes answer = device::buildSampleResponse(eighteen);
    EXPECT_EQ(answer.size(), 39U);
    EXPECT_EQ(answer, ref::response(wire));
}

// Every number of samples an answer can carry, as the frame built in
// place writes it: exactly its own bytes of the buffer it is given.
TEST(DeviceProtocol, SampleResponsesOfEveryLength)
{
    std::mt19937 random(39);
    std::uniform_int_distribution<int> value(0, 0xFFFF);
    for (std::size_t n = 1; n <= 32; n++) {
        std::vector<std::uint16_t> samples(n);
        Bytes wire;
        for (std::size_t i = 0; i < n; i++) {
            // The ends of the range among random values.
            samples[i] = i % 5 == 0   ? std::uint16_t{0xFF00}
                         : i % 7 == 0 ? std::uint16_t{0x00FF}
                                      : static_cast<std::uint16_t>(value(random));
            wire.push_back(static_cast<std::uint8_t>(samples[i] >> 8));
            wire.push_back(static_cast<std::uint8_t>(samples[i] & 0xFF));
        }
        const Bytes expected = ref::response(wire);
        // Two bytes per sample plus the length byte and two check bytes: 5 for one sample, 67 for
        // 32.
        ASSERT_EQ(device::sampleResponseLength(n), expected.size()) << n << " samples";
        EXPECT_EQ(device::buildSampleResponse(samples), expected) << n << " samples";

        // Four marker bytes follow the frame. The span passed below ends before them, so a write
        // past the frame changes a marker.
        Bytes buffer(expected.size() + 4, 0xA5);
        device::putSampleResponse(samples, std::span(buffer).first(expected.size()));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
            << n << " samples";
        EXPECT_EQ(Bytes(buffer.end() - 4, buffer.end()), Bytes(4, 0xA5)) << n << " samples";
    }
}

// A command's fields and what decoding must give back. The id of a broadcast case is not expected
// back, as its frame carries none.
struct DecodeCase {
    std::string name;
    std::uint8_t type;
    std::uint8_t id;
    std::uint16_t address;
    Bytes data;
};

TEST(DeviceProtocol, DecodesCommandFramesAndRefusesBadChecks)
{
    const std::vector<DecodeCase> cases = {
        {"single read request", 0x00, 0, 2, {0x01}},
        {"single write, two-byte address", 0x10, 5, 0x0100, {0x01}},
        {"group write", 0x30, 3, 0x10, {0xAA, 0xBB}},
        {"broadcast eight bytes", 0x50, 0, 63, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"broadcast four bytes", 0x70, 0, 63, {0x44, 0x44, 0x44, 0x44}},
        {"no data", 0x40, 0, 0x1234, {}},
    };
    for (const DecodeCase &c : cases) {
        Bytes frame = ref::command(c.id, c.address, c.data, c.type);
        // The receiver must know the frame's length from the first byte alone. The single read
        // takes six: init, id, address, one data byte and two check bytes.
        ASSERT_EQ(device::commandFrameLength(frame[0]), std::optional<std::size_t>{frame.size()}) << c.name;
        auto decoded = device::decodeCommandFrame(frame);
        ASSERT_TRUE(decoded.has_value()) << c.name;
        EXPECT_EQ(static_cast<std::uint8_t>(decoded->type), c.type) << c.name;
        // Types up to 0x30 address a device or a group and carry an id byte; for those above, the
        // decoded id must be absent, not 0.
        bool hasId = c.type <= 0x30;
        EXPECT_EQ(decoded->id, hasId ? std::optional<std::uint8_t>{c.id} : std::nullopt) << c.name;
        EXPECT_EQ(decoded->address, c.address) << c.name;
        // The two iterators come from separate calls of data(), so both calls must refer to the
        // same storage.
        EXPECT_EQ(Bytes(decoded->data().begin(), decoded->data().end()), c.data) << c.name;
        // One flipped bit in turn in the id, address, data and check bytes. A CRC detects every
        // single-bit error, so each refusal is certain and not a matter of chance.
        for (std::size_t i = 0; i < frame.size(); i++) {
            Bytes bad = frame;
            bad[i] ^= 0x01;
            if (i == 0) {
                continue;  // another init byte announces another length
            }
            EXPECT_FALSE(device::decodeCommandFrame(bad).has_value()) << c.name << ", byte " << i;
        }
        // The init byte still announces the full length, one more than the bytes given.
        Bytes shorter(frame.begin(), frame.end() - 1);
        EXPECT_FALSE(device::decodeCommandFrame(shorter).has_value()) << c.name;
    }
    EXPECT_FALSE(device::decodeCommandFrame(Bytes{}).has_value());
    // Its top bit is clear, which marks a response's length byte and not the start of a command,
    // so there is no length to give.
    EXPECT_EQ(device::commandFrameLength(0x7F), std::nullopt);
}

}  // namespace
