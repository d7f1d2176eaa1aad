// SPDX-License-Identifier: Apache-2.0
// The firmware on a fresh virtual microcontroller, brought up as main does,
// with the device at the far end of the link either the PL455 model or a
// scripted peer that records what the microcontroller sends and transmits
// what a test schedules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "case_name.h"
#include "device/pl455_model.h"
#include "device/pl455_protocol.h"
#include "host/virtual_mcu.h"
#include "pl455.h"
#include "runner/battery_monitor.h"
#include "runner/standard_board.h"
#include "sci.h"
#include "sim/board.h"
#include "sys_main.h"
#include "test_reference.h"
#include "test_support/kit_bringup.h"

namespace bms_test {

// How long the firmware's delays last on the virtual microcontroller: what
// the target's loops last (the runners' one figure).
inline sim::Nanos delayMs(std::uint64_t n) { return runner::targetDelays().delayms(n); }
inline sim::Nanos delayUs(std::uint64_t n) { return runner::targetDelays().delayus(n); }

class ScriptedPeer : public sim::LinkDevice {
public:
    struct HeldLow {
        sim::Nanos start;
        sim::Nanos length;
    };

    explicit ScriptedPeer(sim::Scheduler &sched) : sched_(sched) {}

    void byteFromMcu(std::uint8_t byte, sim::Nanos bitTime) override
    {
        bytes.push_back(byte);
        bitTimes.push_back(bitTime);
        times.push_back(sched_.now());
    }
    void txHeldLow(sim::Nanos start, sim::Nanos length) override { lows.push_back({start, length}); }
    void wakeLine(bool) override {}
    std::optional<std::size_t> frameLength(std::uint8_t first) const override
    {
        return device::commandFrameLength(first);
    }

    ref::Bytes bytes;
    std::vector<sim::Nanos> bitTimes;
    std::vector<sim::Nanos> times;  // end of each byte's stop bit
    std::vector<HeldLow> lows;

private:
    sim::Scheduler &sched_;
};

inline runner::RunOptions fastOptions()
{
    runner::RunOptions o;
    o.fast = true;  // no pacing and no passes limit: the board never finishes
    return o;
}

// A board with the device that setup builds, and the kit on it.
class BoardTest : public ::testing::Test {
protected:
    explicit BoardTest(sim::BoardSetup setup) : board(fastOptions(), std::move(setup)) {}

    sim::Board board;
    host::VirtualMcu mcu{board};
};

// The PL455 model on the link.
class McuTest : public BoardTest {
protected:
    McuTest() : BoardTest(runner::standardSetup(fastOptions(), runner::batteryMonitorOnHost())) {}
    explicit McuTest(sim::BoardSetup setup) : BoardTest(std::move(setup)) {}

    void SetUp() override
    {
        test_support::kitBringUp();
        UART_RX_RDY = 0;
        RTI_TIMEOUT = 0;
    }

    sim::Nanos now() { return board.scheduler().now(); }
    // Lets the link carry what is still in flight.
    void settle(sim::Nanos duration = sim::milliseconds(1)) { mcu.wait(duration); }
    // The device starts a transmission at time when.
    void transmitAt(sim::Nanos when, ref::Bytes bytes)
    {
        board.scheduler().at(when, [this, bytes] { board.link().deviceTransmit(bytes); });
    }

    device::Pl455Model &pl455() { return static_cast<device::Pl455Model &>(board.device()); }
};

// The board's setup with a scripted peer as its device.
inline sim::BoardSetup scriptedSetup()
{
    sim::BoardSetup setup;
    setup.application = runner::batteryMonitorOnHost();
    setup.linkBitTime = device::kBitTime;
    setup.device = [](sim::Scheduler &sched, sim::SerialLink &) { return std::make_unique<ScriptedPeer>(sched); };
    return setup;
}

// A scripted peer in place of the device.
class ScriptedLinkTest : public McuTest {
protected:
    ScriptedLinkTest() : McuTest(scriptedSetup()) {}

    ScriptedPeer &peer = static_cast<ScriptedPeer &>(board.device());
};

// Time one byte takes on the link at 250000 baud.
constexpr sim::Nanos kByteTime = sim::microseconds(40);

}  // namespace bms_test
