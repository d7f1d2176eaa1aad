// SPDX-License-Identifier: Apache-2.0
// The PL455 model on its own, driven through the device seam as the link
// drives it: the transmit line held low as a clear or a reset, both
// abandoning a half-received frame, and group frames, which this device
// ignores.
#include <gtest/gtest.h>

#include <vector>

#include "case_name.h"
#include "device/pl455_model.h"
#include "sim/scheduler.h"
#include "sim/serial.h"
#include "test_reference.h"

namespace {

using ref::Bytes;
using sim::microseconds;
using sim::Nanos;

constexpr std::uint16_t kReg = 0x51;

class Pl455ModelTest : public ::testing::Test {
protected:
    // The bytes reach the device as the link hands them over, at its rate,
    // after one idle bit (a receiver ignores a start bit with no idle
    // before it).
    void send(const Bytes &bytes)
    {
        sched.runUntil(sched.now() + device::kBitTime);
        for (std::uint8_t b : bytes) {
            sched.runUntil(sched.now() + device::kBitTime * sim::kBitsPerByte);
            model.byteFromMcu(b, device::kBitTime);
        }
    }
    // The transmit line held low from now for length.
    void hold(Nanos length)
    {
        model.txHeldLow(sched.now(), length);
        sched.runUntil(sched.now() + length);
    }
    // A single-device write of one byte to kReg.
    static Bytes write(std::uint8_t value, std::uint8_t type = 0x10)
    {
        return ref::command(0, kReg, Bytes{value}, type);
    }
    std::vector<std::vector<std::uint8_t>> transmissions()
    {
        sched.runUntil(sched.now() + sim::milliseconds(20));
        return sent;
    }

    sim::Scheduler sched;
    sim::SerialLink link{sched, nullptr, device::kBitTime};
    std::vector<std::vector<std::uint8_t>> sent;
    device::Pl455Model model{sched, link, device::DeviceConfig{}, [this](std::uint64_t) {
                                 sent.emplace_back();  // a sampling answer was planned
                                 return device::AnswerPlan{};
                             }};
};

TEST_F(Pl455ModelTest, AWholeFrameIsApplied)
{
    send(write(0x38));
    EXPECT_EQ(model.reg(kReg), 0x38);
}

struct HoldCase {
    const char *name;
    Nanos length;
    int clears;
    int resets;
};

void PrintTo(const HoldCase &c, std::ostream *os) { *os << c.name; }

class LineHeldLow : public Pl455ModelTest, public ::testing::WithParamInterface<HoldCase> {};

// The first half of a frame, the line held low, then the rest of it: a
// hold no longer than a character (start bit and eight zero bits, 36 us)
// changes nothing and the frame completes; anything longer is a clear, and
// from 100 us on a reset; both abandon the half frame, so its rest does not
// complete it. (Its check bytes may look like a frame start to the device:
// another clear resynchronises it, as the firmware's start-up does, and a
// whole frame after that is taken.)
TEST_P(LineHeldLow, ClearOrResetAbandonsTheHalfFrame)
{
    const HoldCase &c = GetParam();
    Bytes frame = write(0x38);
    Bytes head(frame.begin(), frame.begin() + 3);
    Bytes tail(frame.begin() + 3, frame.end());
    send(head);
    hold(c.length);
    send(tail);
    bool condition = c.clears + c.resets > 0;
    EXPECT_EQ(model.reg(kReg), condition ? 0x00 : 0x38);
    EXPECT_EQ(model.commClears(), static_cast<std::uint64_t>(c.clears));
    EXPECT_EQ(model.commResets(), static_cast<std::uint64_t>(c.resets));
    hold(microseconds(50));
    send(write(0x55));
    EXPECT_EQ(model.reg(kReg), 0x55);
}

INSTANTIATE_TEST_SUITE_P(Holds, LineHeldLow,
                         ::testing::Values(HoldCase{"OneBit", microseconds(4), 0, 0},
                                           HoldCase{"ACharacterOfZeros", microseconds(36), 0, 0},
                                           HoldCase{"JustLongerThanACharacter", microseconds(36) + Nanos{1}, 1, 0},
                                           HoldCase{"AWholeCharacterTime", microseconds(40), 1, 0},
                                           HoldCase{"JustShortOfAReset", microseconds(100) - Nanos{1}, 1, 0},
                                           HoldCase{"Reset", microseconds(100), 0, 1},
                                           HoldCase{"ResetAsTheFirmwareHoldsIt", microseconds(203), 0, 1}),
                         CaseName{});

// Group frames carry a group identifier; this device belongs to no group
// and takes none of them: no write is applied and a group sampling request
// is not answered. The same frames addressed to the device are.
TEST_F(Pl455ModelTest, GroupFramesAreIgnored)
{
    send(write(0x38, 0x30));  // group write without response
    EXPECT_EQ(model.reg(kReg), 0x00);
    send(ref::command(0, 2, Bytes{0x01}, 0x20));  // group sampling request
    EXPECT_TRUE(transmissions().empty());
    EXPECT_EQ(model.samplingRequests(), 0U);
    EXPECT_EQ(model.framesRejected(), 0U);  // well-formed, just not for it

    send(write(0x38));
    EXPECT_EQ(model.reg(kReg), 0x38);
    send(ref::command(0, 2, Bytes{0x01}, 0x00));
    EXPECT_EQ(transmissions().size(), 1U);
    EXPECT_EQ(model.samplingRequests(), 1U);
}

}  // namespace
