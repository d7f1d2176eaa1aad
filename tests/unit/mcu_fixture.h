// The firmware on a fresh virtual microcontroller, brought up as main does,
// with the device at the far end of the link either the board's device
// model or a scripted peer that records what the microcontroller sends and
// transmits what a test schedules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "case_name.h"
#include "host/virtual_mcu.h"
#include "pl455.h"
#include "sci.h"
#include "sim/board.h"
#include "sys_main.h"
#include "test_reference.h"
#include "test_support/kit_bringup.h"

namespace bms_test {

class ScriptedPeer : public sim::LinkPeer {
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

    ref::Bytes bytes;
    std::vector<sim::Nanos> bitTimes;
    std::vector<sim::Nanos> times;  // end of each byte's stop bit
    std::vector<HeldLow> lows;

private:
    sim::Scheduler &sched_;
};

inline sim::RunOptions fastOptions()
{
    sim::RunOptions o;
    o.fast = true;  // no pacing and no passes limit: the board never finishes
    return o;
}

// The board's own device model on the link.
class McuTest : public ::testing::Test {
protected:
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

    sim::Board board{fastOptions()};
    host::VirtualMcu mcu{board};
};

// A scripted peer in place of the device.
class ScriptedLinkTest : public McuTest {
protected:
    void SetUp() override
    {
        McuTest::SetUp();
        board.link().attachPeer(&peer);
    }

    ScriptedPeer peer{board.scheduler()};
};

// Time one byte takes on the link at 250000 baud.
constexpr sim::Nanos kByteTime = sim::microseconds(40);

}  // namespace bms_test
