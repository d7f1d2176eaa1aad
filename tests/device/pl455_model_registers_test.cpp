// SPDX-License-Identifier: Apache-2.0
// The registers the configuration sets, as the PL455 model takes them: the
// channel select and the answer it gives, the device's address, the cell
// comparators with their thresholds and cell count and the fault output
// they drive, the reset values, and the faults that reach the device on
// its line (damaged command frames, lost wake pulses) or as it takes a
// request (a brown-out, a stuck shutdown). Each against the values written
// as frames, driven through the device seam as the link drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "case_name.h"
#include "device/pl455_model.h"
#include "sim/bus.h"
#include "sim/scheduler.h"
#include "sim/serial.h"
#include "test_reference.h"

namespace {

using device::FaultKind;
using ref::Bytes;
using sim::microseconds;
using sim::milliseconds;
using sim::Nanos;

constexpr std::uint8_t kNoResponse = 0x10;
constexpr std::uint8_t kBroadcast = 0x70;
constexpr std::uint8_t kGroup = 0x30;

// Every channel a count of its own: cell k (from 0) 100 + k, input j 200 + j.
device::Channels numberedChannels()
{
    device::Channels c;
    for (std::size_t k = 0; k < device::kCellChannels; k++) {
        c.cells[k] = static_cast<std::uint16_t>(100 + k);
    }
    for (std::size_t j = 0; j < device::kInputChannels; j++) {
        c.inputs[j] = static_cast<std::uint16_t>(200 + j);
    }
    return c;
}

Bytes samplesResponse(const std::vector<std::uint16_t> &samples)
{
    Bytes data;
    for (std::uint16_t s : samples) {
        data.push_back(static_cast<std::uint8_t>(s >> 8));
        data.push_back(static_cast<std::uint8_t>(s & 0xFF));
    }
    return ref::response(data);
}

class Registers : public ::testing::Test {
public:
    struct Source : device::SampleSource {
        device::Channels channels = numberedChannels();
        std::vector<device::Conversion> asked;
        device::Channels convert(const device::Conversion &c) override
        {
            asked.push_back(c);
            return channels;
        }
    };
    // Damage by frame number and lost pulses by number, counted from 1 as
    // the device asks.
    struct Faults : device::DeviceFaults {
        std::map<std::size_t, device::FrameDamage> damage;
        std::set<std::size_t> lost;
        std::size_t frames = 0;
        std::size_t wakes = 0;
        std::optional<device::FrameDamage> frameStarts() override
        {
            auto it = damage.find(++frames);
            return it == damage.end() ? std::nullopt : std::optional(it->second);
        }
        bool wakeLost() override { return lost.count(++wakes) != 0; }
    };

    explicit Registers(device::DeviceConfig config = {})
        : model(sched, link, config,
                device::DeviceHooks{[this](std::uint64_t) {
                                        device::AnswerPlan p;
                                        if (!plans.empty()) {
                                            p = plans.front();
                                            plans.pop_front();
                                        }
                                        return p;
                                    },
                                    &source,
                                    &faults,
                                    {},
                                    {},
                                    {}})
    {
        transmissions = bus.subscribe<sim::Transmission>(
            [this](const sim::Transmission &t) { sent.emplace_back(t.bytes.begin(), t.bytes.end()); });
        model.onFaultOutput = [this](bool level) { edges.emplace_back(sched.now(), level); };
        model.onAnswerDue = [this](const device::AnswerRecord &r) { due.push_back(r); };
    }

    // The bytes reach the device as the link hands them over, at its rate,
    // after one idle bit.
    void send(const Bytes &bytes)
    {
        sched.runUntil(sched.now() + device::kBitTime);
        for (std::uint8_t b : bytes) {
            sched.runUntil(sched.now() + device::kBitTime * sim::kBitsPerByte);
            model.byteFromMcu(b, device::kBitTime);
        }
    }
    void write(std::uint16_t reg, const Bytes &data, std::uint8_t id = 0, std::uint8_t type = kNoResponse)
    {
        send(ref::command(id, reg, data, type));
    }
    void sample(std::uint8_t id = 0) { send(ref::command(id, device::kRegCommand, Bytes{0x01}, 0x00)); }
    void pause(Nanos length = milliseconds(20)) { sched.runUntil(sched.now() + length); }
    void wakePulse()
    {
        model.wakeLine(false);
        pause(microseconds(10));
        model.wakeLine(true);
    }
    // What the device sent since the last call, once it has had time to.
    std::vector<Bytes> answers()
    {
        pause();
        return std::exchange(sent, {});
    }
    // The configuration's registers: eight cells, 4.200 V and 2.750 V.
    void configure()
    {
        write(device::kRegCellCount, Bytes{0x08});
        write(device::kRegChannelSelect, ref::bigEndian(device::kConfiguredSelect, 4));
        write(device::kRegOverVoltage, ref::bigEndian(0xD70A, 2));
        write(device::kRegUnderVoltage, ref::bigEndian(0x8CCD, 2));
    }
    void holdLow(Nanos length)
    {
        model.txHeldLow(sched.now(), length);
        pause(length);
    }
    // A shutdown written to the device at its address, and a wake pulse.
    void shutDownAndWake()
    {
        write(device::kRegDeviceControl, Bytes{0x40}, model.reg(device::kRegAddress));
        wakePulse();
    }
    void brownOutAndWake()
    {
        device::AnswerPlan p;
        p.fault.kind = FaultKind::BrownOut;
        plans.push_back(p);
        sample(model.reg(device::kRegAddress));
        EXPECT_FALSE(model.awake());
        wakePulse();
    }
    // A conversion of cells all at count, but cell `odd` (from 0) at oddCount.
    bool faultAfterConversion(std::uint16_t count, std::size_t odd, std::uint16_t oddCount)
    {
        source.channels.cells.fill(count);
        source.channels.cells.at(odd) = oddCount;
        sample();
        pause();
        return model.faultOutput();
    }

    sim::Scheduler sched;
    sim::EventBus bus;
    sim::SerialLink link{sched, &bus, device::kBitTime};
    Source source;
    Faults faults;
    std::deque<device::AnswerPlan> plans;
    device::Pl455Model model;
    sim::Subscription transmissions;
    std::vector<Bytes> sent;
    std::vector<std::pair<Nanos, bool>> edges;
    std::vector<device::AnswerRecord> due;
};

struct SelectCase {
    const char *name;
    std::uint32_t select;
    std::vector<std::uint16_t> samples;  // in the order sent; none: no answer
};

void PrintTo(const SelectCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::uint16_t> counting(std::uint16_t from, std::uint16_t n)
{
    std::vector<std::uint16_t> v;
    for (std::uint16_t i = 0; i < n; i++) {
        v.push_back(static_cast<std::uint16_t>(from + i));
    }
    return v;
}

std::vector<std::uint16_t> joined(std::vector<std::uint16_t> a, const std::vector<std::uint16_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ChannelSelect : public Registers, public ::testing::WithParamInterface<SelectCase> {};

// One two-byte sample a set bit, the selected cells (bit 16 up: cell 1 ...)
// before the selected inputs (bit 15 down: input 1 ...); the length code is
// twice the samples less one. Nothing selected: nothing sent.
TEST_P(ChannelSelect, AnswerCarriesTheSelectedChannels)
{
    const SelectCase &c = GetParam();
    write(device::kRegChannelSelect, ref::bigEndian(c.select, 4));
    EXPECT_EQ(model.channelSelect(), c.select);
    sample();
    auto got = answers();
    ASSERT_EQ(source.asked.size(), 1U);  // converted, answered or not
    if (c.samples.empty()) {
        EXPECT_TRUE(got.empty());
        return;
    }
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0], samplesResponse(c.samples));
    EXPECT_EQ(got[0].size(), 2 * c.samples.size() + 3);
    EXPECT_EQ(got[0][0], 2 * c.samples.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, ChannelSelect,
    ::testing::Values(SelectCase{"Configured", 0x00FFFFC0, joined(counting(100, 8), counting(200, 10))},
                      SelectCase{"TenInputs", 0x0000FFC0, counting(200, 10)},
                      SelectCase{"Everything", 0xFFFFFFFF, joined(counting(100, 16), counting(200, 16))},
                      SelectCase{"SixteenCells", 0xFFFF0000, counting(100, 16)},
                      SelectCase{"CellOne", 0x00010000, {100}}, SelectCase{"InputOne", 0x00008000, {200}},
                      SelectCase{"TheLastOfEach", 0x80000001, {115, 215}},
                      SelectCase{"CellsOutOfOrderBits", 0x00050000, {100, 102}}, SelectCase{"Nothing", 0x00000000, {}}),
    CaseName{});

// The configuration's channel select answers exactly the 18 samples the
// firmware awaits, byte for byte: cells 1-8, then inputs 1-10.
TEST_F(Registers, TheConfiguredAnswerIsTheAwaitedFrame)
{
    write(device::kRegChannelSelect, ref::bigEndian(0x00FFFFC0, 4));
    source.channels =
        device::channelsOfSlots(device::Samples{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32});
    sample();
    auto got = answers();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0], ref::sampleResponse({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(got[0].size(), device::kSampleAnswerLength);
}

struct AddressCase {
    const char *name;
    std::optional<std::uint8_t> address;  // written to register 10 first (by broadcast)
    std::uint8_t id;
    std::uint8_t type;
    bool taken;
};

void PrintTo(const AddressCase &c, std::ostream *os) { *os << c.name; }

class Address : public Registers, public ::testing::WithParamInterface<AddressCase> {};

// Single-device frames to the device's own address and every broadcast
// frame; never a group frame. The address is register 10.
TEST_P(Address, TakesItsOwnFramesAndEveryBroadcast)
{
    const AddressCase &c = GetParam();
    write(device::kRegChannelSelect, ref::bigEndian(device::kConfiguredSelect, 4), 0, kBroadcast);
    if (c.address) {
        write(device::kRegAddress, Bytes{*c.address}, 0, kBroadcast);
        ASSERT_EQ(model.reg(device::kRegAddress), *c.address);
    }
    write(0x51, Bytes{0x38}, c.id, c.type);
    EXPECT_EQ(model.reg(0x51), c.taken ? 0x38 : 0x00);
    // A sampling request goes by the same rule (broadcast requests are
    // writes of register 2, answered by no one).
    if (c.type == kNoResponse) {
        sample(c.id);
        EXPECT_EQ(answers().size(), c.taken ? 1U : 0U);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, Address,
                         ::testing::Values(AddressCase{"ResetAddressItsOwn", std::nullopt, 0, kNoResponse, true},
                                           AddressCase{"ResetAddressAnother", std::nullopt, 1, kNoResponse, false},
                                           AddressCase{"ResetAddressBroadcast", std::nullopt, 0, kBroadcast, true},
                                           AddressCase{"ResetAddressGroup", std::nullopt, 0, kGroup, false},
                                           AddressCase{"NewAddressItsOwn", 5, 5, kNoResponse, true},
                                           AddressCase{"NewAddressTheOldOne", 5, 0, kNoResponse, false},
                                           AddressCase{"NewAddressBroadcast", 5, 9, kBroadcast, true},
                                           AddressCase{"NewAddressGroupOfItsAddress", 5, 5, kGroup, false}),
                         CaseName{});

class PowerOnAddress : public Registers {
protected:
    PowerOnAddress() : Registers(device::DeviceConfig{7, milliseconds(1), microseconds(20)}) {}
};

// A device's address at power-on is its configuration's, and a reset
// brings it back.
TEST_F(PowerOnAddress, IsRegister10sResetValue)
{
    EXPECT_EQ(model.reg(device::kRegAddress), 7);
    write(0x51, Bytes{0x38}, 0);
    EXPECT_EQ(model.reg(0x51), 0x00);
    write(device::kRegAddress, Bytes{0x02}, 7);
    write(device::kRegDeviceControl, Bytes{0x40}, 2);  // shut down
    ASSERT_FALSE(model.awake());
    wakePulse();
    ASSERT_TRUE(model.awake());
    EXPECT_EQ(model.reg(device::kRegAddress), 7);
    write(0x51, Bytes{0x38}, 7);
    EXPECT_EQ(model.reg(0x51), 0x38);
}

struct ThresholdCase {
    const char *name;
    std::uint16_t over;
    std::uint16_t under;
    std::uint16_t cell;  // one cell's count, the others well inside
    bool fault;
};

void PrintTo(const ThresholdCase &c, std::ostream *os) { *os << c.name; }

class Thresholds : public Registers, public ::testing::WithParamInterface<ThresholdCase> {};

// A watched cell above the over-voltage threshold or below the
// under-voltage one: a threshold itself is no fault.
TEST_P(Thresholds, FaultOnlyBeyondTheThresholds)
{
    const ThresholdCase &c = GetParam();
    write(device::kRegCellCount, Bytes{0x08});
    write(device::kRegOverVoltage, ref::bigEndian(c.over, 2));
    write(device::kRegUnderVoltage, ref::bigEndian(c.under, 2));
    EXPECT_EQ(model.overVoltage(), c.over);
    EXPECT_EQ(model.underVoltage(), c.under);
    const auto inside = static_cast<std::uint16_t>((c.over / 2) + (c.under / 2));
    EXPECT_EQ(faultAfterConversion(inside, 3, c.cell), c.fault);
}

INSTANTIATE_TEST_SUITE_P(Edges, Thresholds,
                         ::testing::Values(ThresholdCase{"ConfiguredOverAt", 0xD70A, 0x8CCD, 0xD70A, false},
                                           ThresholdCase{"ConfiguredOverPlusOne", 0xD70A, 0x8CCD, 0xD70B, true},
                                           ThresholdCase{"ConfiguredOverMinusOne", 0xD70A, 0x8CCD, 0xD709, false},
                                           ThresholdCase{"ConfiguredUnderAt", 0xD70A, 0x8CCD, 0x8CCD, false},
                                           ThresholdCase{"ConfiguredUnderMinusOne", 0xD70A, 0x8CCD, 0x8CCC, true},
                                           ThresholdCase{"ConfiguredUnderPlusOne", 0xD70A, 0x8CCD, 0x8CCE, false},
                                           ThresholdCase{"OverOfOneCountAtOne", 1, 0, 1, false},
                                           ThresholdCase{"OverOfOneCountAtTwo", 1, 0, 2, true},
                                           ThresholdCase{"FullScaleNeverOver", 0xFFFF, 0, 0xFFFF, false},
                                           ThresholdCase{"ZeroNeverUnder", 0xFFFF, 0, 0, false}),
                         CaseName{});

// 4.3 V and 2.5 V are beyond the configuration's thresholds, 3.7 V within.
// At the ends, in counts as --cells gives them: 4.200 V is 55049 counts,
// within 0xD70A (55050); 2.750 V is 36044, one count below 0x8CCD (36045,
// 2.75005 V), so in fault.
TEST_F(Registers, TheConfiguredThresholdsInVolts)
{
    configure();
    const auto count = [](double volts) { return ref::countForVolts(volts); };
    EXPECT_TRUE(faultAfterConversion(count(3.7), 3, count(4.3)));
    EXPECT_TRUE(faultAfterConversion(count(3.7), 1, count(2.5)));
    EXPECT_FALSE(faultAfterConversion(count(3.7), 0, count(3.7)));
    EXPECT_FALSE(faultAfterConversion(count(3.7), 5, count(4.2)));
    EXPECT_TRUE(faultAfterConversion(count(3.7), 6, count(2.75)));
    EXPECT_FALSE(faultAfterConversion(count(3.7), 6, count(2.7501)));
}

struct CountCase {
    const char *name;
    std::uint8_t cells;  // written to register 13
    std::size_t watched;
};

void PrintTo(const CountCase &c, std::ostream *os) { *os << c.name; }

class CellCount : public Registers, public ::testing::WithParamInterface<CountCase> {};

// Register 13 from 1 to 16 watches that many cells, from cell 1; any other
// value watches none.
TEST_P(CellCount, WatchesTheFirstCells)
{
    const CountCase &c = GetParam();
    configure();
    write(device::kRegCellCount, Bytes{c.cells});
    EXPECT_EQ(model.watchedCells(), c.watched);
    const std::uint16_t good = ref::countForVolts(3.7);
    const std::uint16_t high = ref::countForVolts(4.5);
    for (std::size_t k = 0; k < device::kCellChannels; k++) {
        SCOPED_TRACE("cell " + std::to_string(k + 1));
        EXPECT_EQ(faultAfterConversion(good, k, high), k < c.watched);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, CellCount,
                         ::testing::Values(CountCase{"One", 1, 1}, CountCase{"Eight", 8, 8},
                                           CountCase{"Sixteen", 16, 16}, CountCase{"Zero", 0, 0},
                                           CountCase{"Seventeen", 17, 0}, CountCase{"Largest", 255, 0}),
                         CaseName{});

// The fault output follows the comparators at each conversion: up as a
// conversion in fault ends (the conversion delay after the request), down
// as the first conversion within the thresholds ends; nothing between.
TEST_F(Registers, TheFaultOutputFollowsEachConversion)
{
    configure();
    const std::uint16_t good = ref::countForVolts(3.7);
    const std::uint16_t high = ref::countForVolts(4.3);
    std::vector<std::pair<Nanos, bool>> expected;
    bool level = false;
    for (std::uint16_t odd : {high, high, good, good, high, good}) {
        source.channels.cells.fill(good);
        source.channels.cells[2] = odd;
        sample();
        const Nanos taken = sched.now();
        const bool fault = odd == high;
        if (fault != level) {
            expected.emplace_back(taken + milliseconds(1), fault);
        }
        pause(microseconds(999));
        EXPECT_EQ(model.faultOutput(), level);
        pause(microseconds(1));
        EXPECT_EQ(model.faultOutput(), fault);
        level = fault;
        pause(milliseconds(100));
    }
    EXPECT_EQ(edges, expected);
}

// A shutdown, a wake from it and a reset leave the fault output low: only
// a conversion raises it again.
TEST_F(Registers, SleepAndResetClearTheFaultOutput)
{
    configure();
    ASSERT_TRUE(faultAfterConversion(ref::countForVolts(3.7), 0, ref::countForVolts(4.3)));
    write(device::kRegDeviceControl, Bytes{0x40});
    EXPECT_FALSE(model.faultOutput());
    wakePulse();
    EXPECT_FALSE(model.faultOutput());
    // Reset values: nothing watched, so the same cells raise nothing now.
    EXPECT_FALSE(faultAfterConversion(ref::countForVolts(3.7), 0, ref::countForVolts(4.3)));
    configure();
    ASSERT_TRUE(faultAfterConversion(ref::countForVolts(3.7), 0, ref::countForVolts(4.3)));
    device::AnswerPlan brownOut;
    brownOut.fault.kind = FaultKind::BrownOut;
    plans.push_back(brownOut);
    sample();
    EXPECT_FALSE(model.faultOutput());
    EXPECT_EQ(edges.size(), 4U);
}

// Before the configuration writes register 3 a sampling request converts
// (the comparators act, on no cell: register 13 is 0 too) and answers
// nothing.
TEST_F(Registers, ASamplingRequestBeforeRegister3IsWritten)
{
    source.channels.cells.fill(0xFFFF);
    sample();
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(source.asked.size(), 1U);
    EXPECT_EQ(model.samplingRequests(), 1U);
    EXPECT_FALSE(model.faultOutput());
    // One cell watched against the reset over-voltage threshold of 0.
    write(device::kRegCellCount, Bytes{0x01});
    sample();
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(model.faultOutput());
}

struct ResetCase {
    const char *name;
    std::function<void(Registers &)> event;
    bool kept;  // the registers keep their values
};

void PrintTo(const ResetCase &c, std::ostream *os) { *os << c.name; }

class ResetValues : public Registers, public ::testing::WithParamInterface<ResetCase> {};

// Every modelled register is 0 at power-on (register 10: the device's
// power-on address, 0 here) and again after a wake from shutdown and after
// a brown-out; a communication clear or reset resets the link's receiver
// only; a wake pulse while awake changes nothing.
TEST_P(ResetValues, OfEveryModelledRegister)
{
    const std::vector<std::uint16_t> modelled = {3, 4, 5, 6, 10, 13, 142, 143, 144, 145};
    for (std::uint16_t r : modelled) {
        EXPECT_EQ(model.reg(r), 0) << "power-on, register " << r;
    }
    write(device::kRegChannelSelect, Bytes{0x12, 0x34, 0x56, 0x78});
    write(device::kRegCellCount, Bytes{0x05});
    write(device::kRegUnderVoltage, Bytes{0x11, 0x22, 0x33, 0x44});
    write(device::kRegAddress, Bytes{0x03}, 0, kBroadcast);
    std::map<std::uint16_t, std::uint8_t> before;
    for (std::uint16_t r : modelled) {
        before[r] = model.reg(r);
        EXPECT_NE(before[r], 0) << r;
    }
    GetParam().event(*this);
    ASSERT_TRUE(model.awake());
    for (std::uint16_t r : modelled) {
        EXPECT_EQ(model.reg(r), GetParam().kept ? before[r] : 0) << "register " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, ResetValues,
    ::testing::Values(
        ResetCase{"CommunicationClear", [](Registers &fixture) { fixture.holdLow(microseconds(40)); }, true},
        ResetCase{"CommunicationReset", [](Registers &fixture) { fixture.holdLow(microseconds(200)); }, true},
        ResetCase{"WakeWhileAwake", [](Registers &fixture) { fixture.wakePulse(); }, true},
        ResetCase{"WakeFromShutdown", [](Registers &fixture) { fixture.shutDownAndWake(); }, false},
        ResetCase{"BrownOut", [](Registers &fixture) { fixture.brownOutAndWake(); }, false}),
    CaseName{});

// A byte XORed on the line breaks the frame's check: the device drops the
// frame, and the write never takes effect; the frames around it do.
TEST_F(Registers, ADamagedFrameIsDroppedOnItsCheck)
{
    faults.damage[2] = {4, 0x01};
    write(0x51, Bytes{0x11});
    write(0x52, Bytes{0x22});
    write(0x53, Bytes{0x33});
    EXPECT_EQ(model.reg(0x51), 0x11);
    EXPECT_EQ(model.reg(0x52), 0x00);
    EXPECT_EQ(model.reg(0x53), 0x33);
    EXPECT_EQ(model.framesRejected(), 1U);
    EXPECT_EQ(faults.frames, 3U);
}

// A damaged first byte announces another length: the device takes the
// bytes after it into that frame (losing the next frame with it) until the
// line has been idle for a millisecond, then frames afresh.
TEST_F(Registers, ADamagedFirstByteLosesFramesUntilThePause)
{
    // 0x91 (one data byte) read as 0x97 (eight): a frame of 13 bytes, the
    // first frame, the second and a byte of the third.
    faults.damage[1] = {0, 0x06};
    write(0x51, Bytes{0x11});
    write(0x52, Bytes{0x22});
    write(0x53, Bytes{0x33});
    EXPECT_EQ(model.reg(0x51), 0x00);
    EXPECT_EQ(model.reg(0x52), 0x00);
    pause(milliseconds(1) + Nanos{1});
    write(0x54, Bytes{0x44});
    EXPECT_EQ(model.reg(0x54), 0x44);
    // The line's frames are counted as sent, whatever the device made of them.
    EXPECT_EQ(faults.frames, 4U);
}

// Frames and wake pulses are counted on the line while the device sleeps
// too; a lost pulse leaves it asleep, the next one wakes it.
TEST_F(Registers, ALostWakePulseLeavesTheDeviceAsleep)
{
    faults.lost = {2};
    wakePulse();  // while awake: counted, nothing else
    write(device::kRegDeviceControl, Bytes{0x40});
    ASSERT_FALSE(model.awake());
    write(0x51, Bytes{0x11});
    EXPECT_EQ(faults.frames, 2U);
    wakePulse();
    EXPECT_FALSE(model.awake());
    wakePulse();
    EXPECT_TRUE(model.awake());
    EXPECT_EQ(faults.wakes, 3U);
    EXPECT_EQ(model.reg(0x51), 0x00);
}

struct DownCase {
    const char *name;
    FaultKind kind;
    bool wakes;  // a wake pulse ends its sleep
    bool reset;  // its registers return to their reset values
};

void PrintTo(const DownCase &c, std::ostream *os) { *os << c.name; }

class GoesDown : public Registers, public ::testing::WithParamInterface<DownCase> {};

// As the device takes the request: no conversion, no answer; an earlier
// request's answer still to come is not sent either. A brown-out resets
// the registers and sleeps until a wake; a stuck shutdown sleeps for good.
TEST_P(GoesDown, AsTheDeviceTakesTheRequest)
{
    const DownCase &c = GetParam();
    configure();
    device::AnswerPlan late;
    late.fault.kind = FaultKind::Late;
    late.fault.delay = milliseconds(30);
    device::AnswerPlan down;
    down.fault.kind = c.kind;
    plans = {late, down};
    sample();
    pause(milliseconds(5));
    sample();
    EXPECT_FALSE(model.awake());
    EXPECT_EQ(source.asked.size(), 1U);
    EXPECT_TRUE(answers().empty());
    pause(milliseconds(40));
    EXPECT_TRUE(sent.empty());
    // The fault's answer is due first, then the late one's.
    ASSERT_EQ(due.size(), 2U);
    EXPECT_EQ(due[0].plan.fault.kind, c.kind);
    EXPECT_TRUE(due[0].silenced);
    EXPECT_EQ(due[0].samples.count, 0U);
    EXPECT_EQ(due[1].plan.fault.kind, FaultKind::Late);
    EXPECT_TRUE(due[1].silenced);
    EXPECT_EQ(due[1].samples.count, device::kSampleCount);
    EXPECT_EQ(model.channelSelect(), c.reset ? 0U : device::kConfiguredSelect);
    wakePulse();
    wakePulse();
    EXPECT_EQ(model.awake(), c.wakes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GoesDown,
                         ::testing::Values(DownCase{"BrownOut", FaultKind::BrownOut, true, true},
                                           DownCase{"StuckShutdown", FaultKind::StuckShutdown, false, false}),
                         CaseName{});

// What an answer fault does to the answer's bytes, worked out here: each
// pass's own answer damaged by its own fault, whatever the passes before
// did to theirs (the answer that was cut short, lost a byte or was not
// sent leaves nothing behind in the next).
struct Damaged {
    Bytes bytes;
    bool intact;
};

Damaged damaged(const Bytes &frame, const device::AnswerFault &f)
{
    Bytes b = frame;
    switch (f.kind) {
    case FaultKind::NoAnswer:
        b.clear();
        break;
    case FaultKind::Corrupt:
        b.at(f.position) ^= f.mask;
        break;
    case FaultKind::Drop:
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(f.position));
        break;
    case FaultKind::Truncate:
        b.resize(std::min(f.length, b.size()));
        break;
    case FaultKind::LengthCode: {
        b[0] = f.value;
        const std::size_t body = std::size_t{f.value} + 2;
        if (f.fixCheck) {
            const Bytes checked = ref::withCheck(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(body)));
            std::copy(checked.begin(), checked.end(), b.begin());
        }
        break;
    }
    default:
        break;
    }
    return {b, b == frame};
}

TEST_F(Registers, EachPassesAnswerTakesOnlyItsOwnFault)
{
    std::vector<device::AnswerRecord> answered;
    model.onAnswer = [&answered](const device::AnswerRecord &r) { answered.push_back(r); };
    configure();
    const auto fault = [](FaultKind kind) {
        device::AnswerFault f;
        f.kind = kind;
        return f;
    };
    std::vector<device::AnswerFault> passFaults;
    passFaults.push_back(fault(FaultKind::None));
    passFaults.push_back(fault(FaultKind::Truncate));
    passFaults.back().length = 5;
    passFaults.push_back(fault(FaultKind::None));
    passFaults.push_back(fault(FaultKind::Drop));
    passFaults.back().position = 3;
    passFaults.push_back(fault(FaultKind::None));
    passFaults.push_back(fault(FaultKind::NoAnswer));
    passFaults.push_back(fault(FaultKind::None));
    passFaults.push_back(fault(FaultKind::Corrupt));
    passFaults.back().position = 2;
    passFaults.back().mask = 0x0F;
    passFaults.push_back(fault(FaultKind::Corrupt));  // a mask that changes nothing
    passFaults.back().position = 5;
    passFaults.back().mask = 0x00;
    passFaults.push_back(fault(FaultKind::LengthCode));
    passFaults.back().value = 0x05;
    passFaults.back().fixCheck = true;
    passFaults.push_back(fault(FaultKind::None));
    passFaults.push_back(fault(FaultKind::Truncate));  // no shorter than the answer
    passFaults.back().length = 100;
    passFaults.push_back(fault(FaultKind::Late));
    passFaults.back().delay = milliseconds(2);
    passFaults.push_back(fault(FaultKind::None));

    for (std::size_t pass = 0; pass < passFaults.size(); pass++) {
        for (std::size_t k = 0; k < device::kCellChannels; k++) {
            source.channels.cells[k] = static_cast<std::uint16_t>(3000 + 32 * pass + k);
        }
        for (std::size_t j = 0; j < device::kInputChannels; j++) {
            source.channels.inputs[j] = static_cast<std::uint16_t>(0x8000 + 32 * pass + j);
        }
        std::vector<std::uint16_t> samples(source.channels.cells.begin(), source.channels.cells.begin() + 8);
        samples.insert(samples.end(), source.channels.inputs.begin(), source.channels.inputs.begin() + 10);
        const Damaged expected = damaged(samplesResponse(samples), passFaults[pass]);

        device::AnswerPlan plan;
        plan.fault = passFaults[pass];
        plans.push_back(plan);
        sample();
        const std::vector<Bytes> got = answers();
        if (expected.bytes.empty()) {
            EXPECT_TRUE(got.empty()) << "pass " << pass;
        } else {
            ASSERT_EQ(got.size(), 1U) << "pass " << pass;
            EXPECT_EQ(got[0], expected.bytes) << "pass " << pass;
        }
        ASSERT_EQ(answered.size(), pass + 1);
        EXPECT_EQ(answered.back().pass, pass);
        EXPECT_EQ(answered.back().sent, expected.bytes) << "pass " << pass;
        EXPECT_EQ(answered.back().intact, expected.intact) << "pass " << pass;
        EXPECT_FALSE(answered.back().silenced) << "pass " << pass;
    }
}

}  // namespace
