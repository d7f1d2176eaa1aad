// SPDX-License-Identifier: Apache-2.0
// Device link, transmit side: command frames as they leave on the wire, the
// requests that are refused, and the check code.
#include <functional>
#include <string>

#include "mcu_fixture.h"

namespace bms_test {
namespace {

using ref::Bytes;

// Checks the command frames that WriteReg, WriteFrame and ReadFrameReq put on the wire, the
// lengths they refuse, and CRC16. A parameterised case pairs a call with the bytes it must send;
// the fixture's peer records bytes, their times and bit times. The tests make the call, run
// settle(), and only then look at what the peer holds. The CRC tests need no link and compare the
// firmware's code with fixed values and with the reference code.
struct SendCase {
    std::string name;
    std::function<int()> call;
    Bytes wire;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SendCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const SendCase &c, std::ostream *os) { *os << c.name; }

// ScriptedLinkTest is already a GoogleTest fixture, so the parameter is added with
// WithParamInterface; TestWithParam would bring in a second Test base.
class FrameSend : public ScriptedLinkTest, public ::testing::WithParamInterface<SendCase> {};

// Each call puts exactly these bytes on the wire, at 250000 baud, and
// returns their number.
TEST_P(FrameSend, SendsTheFrameAndReturnsItsLength)
{
    const SendCase &c = GetParam();
    int sent = c.call();
    // The call returns once its last byte is in the transmitter, which is before that byte has
    // left, so the peer's record is complete only after this.
    settle();
    EXPECT_EQ(peer.bytes, c.wire);
    // The returned length covers the whole frame with its header and check bytes: ShutdownWrite
    // carries one data byte and returns 6.
    EXPECT_EQ(sent, static_cast<int>(c.wire.size()));
    for (sim::Nanos bitTime : peer.bitTimes) {
        EXPECT_EQ(bitTime, device::kBitTime);
    }
}

// Shared by the WriteFrame cases. Some of them pass lengths of 9 and 255, beyond this array, so
// WriteFrame has to refuse a length before it reads any data.
BYTE g_eight[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// The check bytes are written out here, so these cases do not depend on ref::withCheck. In
// ShutdownWrite the first byte 0x91 is 0x80 + type 0x10 + size code 1; then come device 0x00,
// address 0x0C, data 0x40 and the check code 0x0C28, low byte first. TwoByteAddress starts with
// 0x99 because bit 3 (0x08) marks a 16-bit address.
INSTANTIATE_TEST_SUITE_P(
    WorkedFrames, FrameSend,
    ::testing::Values(
        SendCase{"ShutdownWrite", [] { return WriteReg(0, 12, 0x40, 1, 0x10); }, {0x91, 0x00, 0x0C, 0x40, 0x28, 0x0C}},
        SendCase{"BroadcastFourBytes",
                 [] { return WriteReg(0, 63, 0x44444444, 4, 0x70); },
                 {0xF4, 0x3F, 0x44, 0x44, 0x44, 0x44, 0x66, 0xA7}},
        SendCase{"ReadFourBytes", [] { return ReadFrameReq(0, 2, 4); }, {0x81, 0x00, 0x02, 0x03, 0x69, 0x5D}},
        SendCase{"TwoByteAddress",
                 [] { return WriteReg(5, 256, 0x01, 1, 0x10); },
                 {0x99, 0x05, 0x01, 0x00, 0x01, 0x8C, 0xD0}},
        SendCase{"PassChannelSelect",
                 [] { return WriteReg(0, 20, 0x0000, 2, 0x10); },
                 {0x92, 0x00, 0x14, 0x00, 0x00, 0xF9, 0xD9}},
        SendCase{
            "PassSamplingRequest", [] { return WriteReg(0, 2, 0x01, 1, 0x00); }, {0x81, 0x00, 0x02, 0x01, 0xE8, 0x9C}}),
    CaseName{});

// One field varies at a time, around its limits. A read sends its count less one, so 128 becomes
// 0x7F. Address 255 still fits one byte, while 256 sets bit 3 and takes two. Types 0x00 to 0x30
// carry the device number; from 0x40 up it is left out, even though the caller passes 3. Size
// codes 0 to 6 are the byte count itself, but code 7 means eight bytes: 0xFF is 0x80 + 0x70 + 0x08
// + 7.
INSTANTIATE_TEST_SUITE_P(
    Layout, FrameSend,
    ::testing::Values(
        SendCase{"ReadOneByte", [] { return ReadFrameReq(0, 0x10, 1); }, ref::withCheck({0x81, 0x00, 0x10, 0x00})},
        SendCase{"ReadMostBytes", [] { return ReadFrameReq(0, 0x10, 128); }, ref::withCheck({0x81, 0x00, 0x10, 0x7F})},
        SendCase{"Address255OneByte", [] { return WriteReg(0, 255, 0xAB, 1, 0x10); },
                 ref::withCheck({0x91, 0x00, 0xFF, 0xAB})},
        SendCase{"Address256TwoBytes", [] { return WriteReg(0, 256, 0xAB, 1, 0x10); },
                 ref::withCheck({0x99, 0x00, 0x01, 0x00, 0xAB})},
        SendCase{"AddressFFFF", [] { return WriteReg(2, 0xFFFF, 0xAB, 1, 0x00); },
                 ref::withCheck({0x89, 0x02, 0xFF, 0xFF, 0xAB})},
        SendCase{"Type00CarriesId", [] { return WriteReg(3, 0x20, 0x5A, 1, 0x00); },
                 ref::withCheck({0x81, 0x03, 0x20, 0x5A})},
        SendCase{"Type10CarriesId", [] { return WriteReg(3, 0x20, 0x5A, 1, 0x10); },
                 ref::withCheck({0x91, 0x03, 0x20, 0x5A})},
        SendCase{"Type20CarriesId", [] { return WriteReg(3, 0x20, 0x5A, 1, 0x20); },
                 ref::withCheck({0xA1, 0x03, 0x20, 0x5A})},
        SendCase{"Type30CarriesId", [] { return WriteReg(3, 0x20, 0x5A, 1, 0x30); },
                 ref::withCheck({0xB1, 0x03, 0x20, 0x5A})},
        SendCase{"Type40OmitsId", [] { return WriteReg(3, 0x20, 0x5A, 1, 0x40); }, ref::withCheck({0xC1, 0x20, 0x5A})},
        SendCase{"Type50OmitsId", [] { return WriteReg(3, 0x20, 0x5A, 1, 0x50); }, ref::withCheck({0xD1, 0x20, 0x5A})},
        SendCase{"Type60OmitsId", [] { return WriteReg(3, 0x20, 0x5A, 1, 0x60); }, ref::withCheck({0xE1, 0x20, 0x5A})},
        SendCase{"Type70OmitsId", [] { return WriteReg(3, 0x20, 0x5A, 1, 0x70); }, ref::withCheck({0xF1, 0x20, 0x5A})},
        SendCase{"Type70TwoByteAddress", [] { return WriteReg(3, 0x1234, 0x5A, 1, 0x70); },
                 ref::withCheck({0xF9, 0x12, 0x34, 0x5A})},
        SendCase{"NoData", [] { return WriteFrame(0, 0x30, g_eight, 0, 0x10); }, ref::withCheck({0x90, 0x00, 0x30})},
        SendCase{"SixDataBytes", [] { return WriteFrame(1, 0x30, g_eight, 6, 0x10); },
                 ref::withCheck({0x96, 0x01, 0x30, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66})},
        SendCase{"EightDataBytesSizeCode7", [] { return WriteFrame(1, 0x30, g_eight, 8, 0x10); },
                 ref::withCheck({0x97, 0x01, 0x30, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
        SendCase{"EightBytesMostSignificantFirst", [] { return WriteReg(0, 0x40, 0x0102030405060708ULL, 8, 0x10); },
                 ref::withCheck({0x97, 0x00, 0x40, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})},
        SendCase{"EightBytesBroadcastWide", [] { return WriteReg(0, 0x0140, 0xF0E0D0C0B0A09080ULL, 8, 0x70); },
                 ref::withCheck({0xFF, 0x01, 0x40, 0xF0, 0xE0, 0xD0, 0xC0, 0xB0, 0xA0, 0x90, 0x80})},
        SendCase{"ThreeBytes", [] { return WriteReg(0, 0x40, 0x123456, 3, 0x10); },
                 ref::withCheck({0x93, 0x00, 0x40, 0x12, 0x34, 0x56})},
        SendCase{"SixBytes", [] { return WriteReg(0, 0x40, 0x0A0B0C0D0E0FULL, 6, 0x10); },
                 ref::withCheck({0x96, 0x00, 0x40, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F})},
        SendCase{"OneByteIgnoresHigherBytes", [] { return WriteReg(0, 0x40, 0xFFFFFFFFFFFFFF12ULL, 1, 0x10); },
                 ref::withCheck({0x91, 0x00, 0x40, 0x12})},
        SendCase{"TwoBytesIgnoreHigherBytes", [] { return WriteReg(0, 0x40, 0xABCD1234, 2, 0x10); },
                 ref::withCheck({0x92, 0x00, 0x40, 0x12, 0x34})}),
    CaseName{});

// Has no expected bytes, unlike SendCase, since a refused call must leave the wire silent.
struct RefusedCase {
    std::string name;
    std::function<int()> call;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class FrameRefused : public ScriptedLinkTest, public ::testing::WithParamInterface<RefusedCase> {};

// A length that cannot be encoded (or asked for) sends nothing, takes no
// time and returns 0.
TEST_P(FrameRefused, SendsNothingAndReturnsZero)
{
    sim::Nanos before = now();
    EXPECT_EQ(GetParam().call(), 0);
    // Compared before settle(), so that any time spent there is not charged to the call.
    EXPECT_EQ(now(), before);
    settle();
    EXPECT_TRUE(peer.bytes.empty());
}

// Seven data bytes are refused because size code 7 already stands for eight. A read count travels
// as count less one in the range 0x00 to 0x7F, which leaves no room for 0 or 129.
INSTANTIATE_TEST_SUITE_P(
    Lengths, FrameRefused,
    ::testing::Values(RefusedCase{"WriteRegNoBytes", [] { return WriteReg(0, 0x40, 0x12, 0, 0x10); }},
                      RefusedCase{"WriteRegSevenBytes", [] { return WriteReg(0, 0x40, 0x12, 7, 0x10); }},
                      RefusedCase{"WriteRegNineBytes", [] { return WriteReg(0, 0x40, 0x12, 9, 0x10); }},
                      RefusedCase{"WriteReg255Bytes", [] { return WriteReg(0, 0x40, 0x12, 255, 0x10); }},
                      RefusedCase{"WriteFrameSevenBytes", [] { return WriteFrame(0, 0x40, g_eight, 7, 0x10); }},
                      RefusedCase{"WriteFrameNineBytes", [] { return WriteFrame(0, 0x40, g_eight, 9, 0x10); }},
                      RefusedCase{"WriteFrame255Bytes", [] { return WriteFrame(0, 0x40, g_eight, 255, 0x10); }},
                      RefusedCase{"ReadNoBytes", [] { return ReadFrameReq(0, 0x40, 0); }},
                      RefusedCase{"Read129Bytes", [] { return ReadFrameReq(0, 0x40, 129); }},
                      RefusedCase{"Read255Bytes", [] { return ReadFrameReq(0, 0x40, 255); }}),
    CaseName{});

// Frames sent back to back follow each other on the wire without a gap:
// the send returns as soon as its last byte is in the transmitter.
TEST_F(ScriptedLinkTest, BackToBackFramesKeepTheirOrderAndTiming)
{
    sim::Nanos start = now();
    WriteReg(0, 20, 0x0000, 2, 0x10);
    WriteReg(0, 2, 0x01, 1, 0x00);
    settle();
    Bytes both = {0x92, 0x00, 0x14, 0x00, 0x00, 0xF9, 0xD9, 0x81, 0x00, 0x02, 0x01, 0xE8, 0x9C};
    EXPECT_EQ(peer.bytes, both);
    // Stops the test on a wrong count, since the loop below indexes peer.times by the expected
    // length.
    ASSERT_EQ(peer.times.size(), both.size());
    for (std::size_t k = 0; k < both.size(); k++) {
        // A byte's time is that of its end, hence k + 1. The first frame has 7 bytes, so byte 7,
        // the first of the second frame, must end at start + 8 byte times; a pause between the two
        // sends would make it later.
        EXPECT_EQ(peer.times[k], start + kByteTime * (k + 1)) << "byte " << k;
    }
}

TEST(Crc16, NothingToCheckIsZero)
{
    // The length is a signed int, so negative values can reach CRC16; like 0 they must read
    // nothing and give the starting value 0.
    BYTE b[2] = {0x12, 0x34};
    EXPECT_EQ(CRC16(b, 0), 0);
    EXPECT_EQ(CRC16(b, -1), 0);
    EXPECT_EQ(CRC16(b, -1000), 0);
}

TEST(Crc16, TableEntries)
{
    EXPECT_EQ(crc16_table[0], 0x0000);
    EXPECT_EQ(crc16_table[1], 0xC0C1);
    EXPECT_EQ(crc16_table[2], 0xC181);
    EXPECT_EQ(crc16_table[128], 0xA001);
    EXPECT_EQ(crc16_table[255], 0x4040);
    // With a starting value of 0, the code of a single byte is its table entry, so one-byte
    // reference codes check the entire table.
    for (int i = 0; i < 256; i++) {
        std::uint8_t b = static_cast<std::uint8_t>(i);
        EXPECT_EQ(crc16_table[i], ref::crc16(&b, 1)) << "entry " << i;
    }
}

TEST(Crc16, MatchesTheReferenceCode)
{
    BYTE check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xBB3D is the well-known CRC-16/ARC result for the digits 1 to 9. The array is built from
    // characters, so no terminating zero gets in.
    EXPECT_EQ(CRC16(check, 9), 0xBB3D);
    Bytes data;
    for (int i = 0; i < 300; i++) {
        // 37 is odd, so the pattern runs through all 256 byte values before it repeats; 300 bytes
        // therefore use every table entry's index value as data.
        data.push_back(static_cast<std::uint8_t>((i * 37 + 11) & 0xFF));
    }
    for (std::size_t n : {1U, 2U, 7U, 38U, 132U, 300U}) {
        EXPECT_EQ(CRC16(data.data(), static_cast<int>(n)), ref::crc16(data.data(), n)) << n << " bytes";
    }
}

// A frame followed by its own check bytes (low byte first) checks to 0.
TEST(Crc16, FrameWithItsCheckBytesGivesZero)
{
    // Why the result is 0: after 91 00 0C 40 the code is 0x0C28. Feeding 0x28 cancels the low byte
    // and leaves 0x000C, and feeding 0x0C cancels that. With the check bytes swapped this would
    // not work out.
    std::vector<Bytes> frames = {
        {0x91, 0x00, 0x0C, 0x40, 0x28, 0x0C},
        {0xF4, 0x3F, 0x44, 0x44, 0x44, 0x44, 0x66, 0xA7},
        {0x81, 0x00, 0x02, 0x03, 0x69, 0x5D},
        {0x99, 0x05, 0x01, 0x00, 0x01, 0x8C, 0xD0},
        {0x92, 0x00, 0x14, 0x00, 0x00, 0xF9, 0xD9},
        {0x81, 0x00, 0x02, 0x01, 0xE8, 0x9C},
        ref::sampleResponse({0x3873, 0x3873, 0xFFFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
    };
    // Taken by value because the body alters the frame.
    for (Bytes f : frames) {
        EXPECT_EQ(CRC16(f.data(), static_cast<int>(f.size())), 0) << ::testing::PrintToString(f);
        // A CRC detects any single flipped bit, so the result can no longer be 0.
        f[1] ^= 0x01;
        EXPECT_NE(CRC16(f.data(), static_cast<int>(f.size())), 0) << ::testing::PrintToString(f);
    }
}

}  // namespace
}  // namespace bms_test
