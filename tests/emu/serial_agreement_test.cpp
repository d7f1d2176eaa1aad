// SPDX-License-Identifier: Apache-2.0
// The serial module as each runner models it, from the same register
// values: the host kit's virtual microcontroller and the emulated board's
// register model give the link the same bit time and the same transmit pin.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emu/peripherals.h"
#include "host/virtual_mcu.h"
#include "runner/battery_monitor.h"
#include "runner/standard_board.h"
#include "sci.h"
#include "sim/board.h"
#include "sim/scheduler.h"
#include "sim/serial.h"

namespace {

constexpr std::uint32_t kAll = 0xFFFFFFFFU;

struct Faults : emu::FaultSink {
    std::vector<std::string> messages;
    void fault(const std::string &message) override { messages.push_back(message); }
};

runner::RunOptions fastOptions()
{
    runner::RunOptions o;
    o.fast = true;
    return o;
}

// The host kit on a board of its own.
struct HostSide {
    HostSide() : board(fastOptions(), runner::standardSetup(fastOptions(), runner::batteryMonitorOnHost())) {}

    sim::Board board;
    host::VirtualMcu mcu{board};
};

// The emulated board's serial module on a link of its own, out of reset
// (GCR0), so that it takes writes.
struct EmulatedSide {
    EmulatedSide() : link(sched, nullptr, sim::Nanos{4000}), uart(sched, link), sci(uart, link, sys, faults)
    {
        sci.write(0x00, 1, kAll);
    }

    sim::Scheduler sched;
    sim::SerialLink link;
    sim::UartModel uart;
    emu::SystemModule sys;
    Faults faults;
    emu::SerialModule sci;
};

struct BrsCase {
    std::uint32_t brs;
    sim::Nanos bitTime;
};

// BRS P in bits 0-23 and M in bits 24-27: a bit lasts 16 (P + 1) + M
// periods of the 80 MHz VCLK, to the nearest nanosecond.
TEST(SerialOnBothRunners, SameBitTimeFromBrsWithAndWithoutTheFraction)
{
    const std::vector<BrsCase> cases{
        {19, sim::Nanos{4000}},                 // 250000 baud, the link's rate
        {0, sim::Nanos{200}},                   // the fastest
        {19U | (1U << 24), sim::Nanos{4013}},   // M = 1: 321 periods, 4012.5 ns
        {19U | (8U << 24), sim::Nanos{4100}},   // M = 8
        {19U | (15U << 24), sim::Nanos{4188}},  // M = 15: 335 periods, 4187.5 ns
        {20, sim::Nanos{4200}},                 //
        {0x00FFFFFFU, sim::Nanos{3355443200}},  // the largest P
        {0xF0000013U, sim::Nanos{4000}},        // bits 28-31 are not BRS's
    };
    HostSide host;
    EmulatedSide emulated;
    for (const BrsCase &c : cases) {
        SCOPED_TRACE(c.brs);
        scilinREG->BRS = c.brs;
        host.mcu.sync();
        emulated.sci.write(0x2C, c.brs, kAll);
        EXPECT_EQ(host.board.uart().bitTime(), c.bitTime);
        EXPECT_EQ(emulated.uart.bitTime(), c.bitTime);
    }
    EXPECT_TRUE(emulated.faults.messages.empty());
}

// PIO0 gives the transmit pin (bit 2) to the serial module or to
// general-purpose use; as a general-purpose output (PIO1) at 0 (PIO3) it
// holds the line low.
TEST(SerialOnBothRunners, SameTransmitPinFromThePinRegisters)
{
    HostSide host;
    EmulatedSide emulated;
    for (std::uint32_t pio0 : {0U, 4U}) {
        for (std::uint32_t pio1 : {0U, 4U}) {
            for (std::uint32_t pio3 : {0U, 4U}) {
                SCOPED_TRACE(std::to_string(pio0) + " " + std::to_string(pio1) + " " + std::to_string(pio3));
                scilinREG->PIO0 = pio0 | 2U;
                scilinREG->PIO1 = pio1;
                scilinREG->PIO3 = pio3;
                host.mcu.sync();
                emulated.sci.write(0x3C, pio0 | 2U, kAll);
                emulated.sci.write(0x40, pio1, kAll);
                emulated.sci.write(0x48, pio3, kAll);
                bool low = pio0 == 0 && pio1 == 4 && pio3 == 0;
                EXPECT_EQ(host.board.link().txForcedLow(), low);
                EXPECT_EQ(emulated.link.txForcedLow(), low);
            }
        }
    }
}

}  // namespace
