// SPDX-License-Identifier: Apache-2.0
// Device link, line conditions: the transmit line held low (clear and
// reset), the wake line and the fault line.
#include <functional>
#include <optional>
#include <tuple>

#include "mcu_fixture.h"

namespace bms_test {
namespace {

using sim::microseconds;
using sim::Nanos;

// The serial module's restart (sciInit, which ends each hold) takes one
// bit of the link on the virtual microcontroller.
constexpr Nanos kRestart = device::kBitTime;

struct HoldCase {
    std::string name;
    std::function<void()> setRate;
    Nanos clearLow;  // CommClear holds the line low for twice BRS in us, low 16 bits
};

void PrintTo(const HoldCase &c, std::ostream *os) { *os << c.name; }

class LineHold : public ScriptedLinkTest, public ::testing::WithParamInterface<HoldCase> {
protected:
    // The line held low once for length from the call on, then the link
    // back at 250000 baud: BRS 19 and a frame that reaches the device.
    void expectHeldThenRestored(const std::function<void()> &hold, Nanos length)
    {
        GetParam().setRate();
        Nanos start = now();
        hold();
        EXPECT_EQ(now(), start + length + kRestart);
        ASSERT_EQ(peer.lows.size(), 1U);
        EXPECT_EQ(peer.lows[0].start, start);
        EXPECT_EQ(peer.lows[0].length, length);
        EXPECT_TRUE(peer.bytes.empty());
        EXPECT_FALSE(board.link().txForcedLow());
        EXPECT_EQ(scilinREG->BRS, 19U);
        WriteReg(0, 12, 0x40, 1, 0x10);
        settle();
        EXPECT_EQ(peer.bytes, (ref::Bytes{0x91, 0x00, 0x0C, 0x40, 0x28, 0x0C}));
        for (Nanos bitTime : peer.bitTimes) {
            EXPECT_EQ(bitTime, device::kBitTime);
        }
    }
};

TEST_P(LineHold, CommClearHoldsTwiceTheRatePrescalerInMicroseconds)
{
    expectHeldThenRestored([] { CommClear(); }, GetParam().clearLow);
}

TEST_P(LineHold, CommResetHolds200Microseconds)
{
    expectHeldThenRestored([] { CommReset(); }, delayUs(200));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LineHold,
    ::testing::Values(HoldCase{"Nominal", [] {}, delayUs(38)},
                      HoldCase{"After9600Baud", [] { sciSetBaudrate(scilinREG, 9600U); }, delayUs(1040)},
                      HoldCase{"Largest16Bit", [] { scilinREG->BRS = 32767U; }, delayUs(65534)},
                      HoldCase{"DoubledIs65536", [] { scilinREG->BRS = 32768U; }, delayUs(0)},
                      HoldCase{"DoubledWraps", [] { scilinREG->BRS = 40000U; }, delayUs(80000 - 65536)}),
    CaseName{});

TEST_F(ScriptedLinkTest, RateOf9600BaudIsPrescaler520)
{
    sciSetBaudrate(scilinREG, 9600U);
    EXPECT_EQ(scilinREG->BRS, 520U);
}

// The device model takes the 38 us hold as a clear and the 200 us hold as
// a reset.
TEST_F(McuTest, DeviceSeesAClearThenAReset)
{
    CommClear();
    CommReset();
    EXPECT_EQ(pl455().commClears(), 1U);
    EXPECT_EQ(pl455().commResets(), 1U);
}

// Port A as main sets it up, with every edge recorded on the way to the
// board's own handler.
class WakeLine : public McuTest {
public:
    struct Edge {
        Nanos when;
        int pin;
        bool level;
        bool operator==(const Edge &o) const { return std::tie(when, pin, level) == std::tie(o.when, o.pin, o.level); }
    };

protected:
    void SetUp() override
    {
        McuTest::SetUp();
        gioSetDirection(gioPORTA, 0xD7U);
    }

    std::vector<Edge> edges;
    sim::Subscription pins = board.bus().subscribe<sim::PinEdge>([this](const sim::PinEdge &e) {
        edges.push_back({e.time, e.pin, e.level});
    });
};

void PrintTo(const WakeLine::Edge &e, std::ostream *os)
{
    *os << "pin " << e.pin << " -> " << e.level << " at " << e.when << " ns";
}

TEST_F(WakeLine, FirstWakeIsASingleRisingEdgeAfter10Microseconds)
{
    Nanos start = now();
    WakePL455();
    EXPECT_EQ(edges, (std::vector<Edge>{{start + delayUs(10), 0, true}}));
    EXPECT_EQ(now(), start + delayUs(10));
}

TEST_F(WakeLine, LaterWakesAreA10MicrosecondLowPulse)
{
    WakePL455();
    for (int i = 0; i < 3; i++) {
        settle();
        edges.clear();
        Nanos start = now();
        WakePL455();
        EXPECT_EQ(edges, (std::vector<Edge>{{start, 0, false}, {start + delayUs(10), 0, true}})) << "wake " << i;
    }
}

TEST_F(WakeLine, RisingEdgeWakesTheDeviceFromShutdown)
{
    WriteReg(0, 12, 0x40, 1, 0x10);
    settle();
    ASSERT_FALSE(pl455().awake());
    WakePL455();
    EXPECT_TRUE(pl455().awake());
}

struct FaultCase {
    std::string name;
    uint32 direction;
    uint32 latch;
    std::optional<bool> device;  // what the device drives; nothing: it drives nothing
    BOOL expected;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultLine : public McuTest, public ::testing::WithParamInterface<FaultCase> {};

// The level present on pin 1. The device's fault output is the stronger
// driver: while it drives the line, the line carries its level, also when
// the pin is an output (as main configures it, driven low); the pin's own
// output (or pull, as an input) shows only while the device drives nothing.
TEST_P(FaultLine, ReadsTheLevelOnPin1)
{
    const FaultCase &c = GetParam();
    gioSetDirection(gioPORTA, c.direction);
    gioSetBit(gioPORTA, 1U, c.latch);
    board.portA().driveExternal(1, c.device.has_value(), c.device.value_or(false));
    EXPECT_EQ(GetFaultStat(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Levels, FaultLine,
                         ::testing::Values(FaultCase{"InputDrivenLow", 0x00U, 1U, false, 0U},
                                           FaultCase{"InputDrivenHigh", 0x00U, 0U, true, 1U},
                                           FaultCase{"OutputLatchHighDeviceLow", 0xD7U, 1U, false, 0U},
                                           FaultCase{"OutputLatchLowDeviceHigh", 0xD7U, 0U, true, 1U},
                                           FaultCase{"OutputLatchHighDeviceOff", 0xD7U, 1U, std::nullopt, 1U},
                                           FaultCase{"OutputLatchLowDeviceOff", 0xD7U, 0U, std::nullopt, 0U},
                                           FaultCase{"OtherPinsOutputsPin1Input", 0xFDU, 1U, false, 0U}),
                         CaseName{});

// The device's own fault output reaches GetFaultStat with pin 1 an output
// driven low, as main configures it: the comparators' verdict (here: cell 1
// at 0 counts below the under-voltage threshold) as the conversion ends,
// and its end at the next conversion, with no cell watched.
class FaultLineWiring : public McuTest {};

TEST_F(FaultLineWiring, TheDevicesFaultReachesThePinDrivenLow)
{
    gioSetDirection(gioPORTA, 0xD7U);
    ASSERT_EQ(board.portA().out() & 2U, 0U);
    EXPECT_EQ(GetFaultStat(), 0U);
    WriteReg(0, 13, 0x01, 1, WRITE_SINGLE_NORESP);
    WriteReg(0, 142, 0x8CCD, 2, WRITE_SINGLE_NORESP);
    WriteReg(0, 144, 0xD70A, 2, WRITE_SINGLE_NORESP);
    WriteReg(0, 2, 0x01, 1, WRITE_SINGLE_RESP);
    settle(microseconds(800));
    EXPECT_EQ(GetFaultStat(), 0U);  // still converting
    settle(microseconds(400));
    EXPECT_EQ(GetFaultStat(), 1U);
    EXPECT_EQ(board.portA().out() & 2U, 0U);  // the firmware's output unchanged
    WriteReg(0, 13, 0x00, 1, WRITE_SINGLE_NORESP);
    WriteReg(0, 2, 0x01, 1, WRITE_SINGLE_RESP);
    settle(sim::milliseconds(2));
    EXPECT_EQ(GetFaultStat(), 0U);
}

// The transmitter, given the pin back, marks the line idle for a whole bit
// before its first start bit; a byte written later starts at once.
struct IdleCase {
    std::string name;
    Nanos writtenAfterRelease;
    Nanos startsAfterRelease;
};

void PrintTo(const IdleCase &c, std::ostream *os) { *os << c.name; }

class TransmitterIdle : public ScriptedLinkTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(TransmitterIdle, FirstStartBitFollowsABitOfIdle)
{
    sim::SerialLink &link = board.link();
    link.setTxForcedLow(true);
    mcu.wait(microseconds(200));
    link.setTxForcedLow(false);
    Nanos released = now();
    board.scheduler().at(released + GetParam().writtenAfterRelease, [this] { board.uart().writeTx(0x91); });
    settle();
    ASSERT_EQ(peer.times.size(), 1U);
    EXPECT_EQ(peer.times[0], released + GetParam().startsAfterRelease + kByteTime);
    EXPECT_EQ(peer.bytes, (ref::Bytes{0x91}));
}

INSTANTIATE_TEST_SUITE_P(Writes, TransmitterIdle,
                         ::testing::Values(IdleCase{"AtTheRelease", Nanos{0}, device::kBitTime},
                                           IdleCase{"WithinTheIdleBit", microseconds(1), device::kBitTime},
                                           IdleCase{"AtItsEnd", device::kBitTime, device::kBitTime},
                                           IdleCase{"Later", microseconds(10), microseconds(10)}),
                         CaseName{});

// Like a real receiver, the device sees a start bit only as a falling edge
// after the line has been high: a frame whose first start bit begins as a
// hold ends is lost (so the shutdown it asks for does not happen).
struct ReceiverCase {
    std::string name;
    Nanos idle;  // from the hold's end to the first start bit
    bool seen;
};

void PrintTo(const ReceiverCase &c, std::ostream *os) { *os << c.name; }

class ReceiverIdle : public McuTest, public ::testing::WithParamInterface<ReceiverCase> {};

TEST_P(ReceiverIdle, StartBitNeedsTheLineHighBeforeIt)
{
    const ref::Bytes shutdown{0x91, 0x00, 0x0C, 0x40, 0x28, 0x0C};
    sim::SerialLink &link = board.link();
    link.setTxForcedLow(true);
    mcu.wait(microseconds(200));
    link.setTxForcedLow(false);
    // Bytes put on the wire directly: the transmitter would wait its idle bit.
    Nanos start = now() + GetParam().idle;
    for (std::size_t i = 0; i < shutdown.size(); i++) {
        std::uint8_t b = shutdown[i];
        board.scheduler().at(start + kByteTime * i, [&link, b] { link.mcuByteStarted(b, device::kBitTime); });
        board.scheduler().at(start + kByteTime * (i + 1), [&link, b] { link.mcuByteDone(b, device::kBitTime); });
    }
    settle();
    EXPECT_EQ(pl455().awake(), !GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(Idles, ReceiverIdle,
                         ::testing::Values(ReceiverCase{"None", Nanos{0}, false},
                                           ReceiverCase{"BelowOneSample", device::kBitTime / 16 - Nanos{1}, false},
                                           ReceiverCase{"OneSample", device::kBitTime / 16, true},
                                           ReceiverCase{"OneBit", device::kBitTime, true}),
                         CaseName{});

}  // namespace
}  // namespace bms_test
