// SPDX-License-Identifier: Apache-2.0
// The emulated board's timer module (RTI) on the shared hardware models.
#include <gtest/gtest.h>

#include <cstdint>

#include "emu/peripherals.h"
#include "register_models.h"
#include "sim/scheduler.h"

namespace emu {
namespace {

using register_models::configureClocks;
using register_models::Faults;
using register_models::kAll;

TEST(TimerModule, CounterCompareAndFlags)
{
    sim::Scheduler sched;
    sim::RtiModel rti(sched);
    SystemModule sys;
    Faults faults;
    TimerModule t(rti, sys, faults);
    t.write(0x18, 7, kAll);
    t.write(0x58, 50000, kAll);
    t.write(0x5C, 50000, kAll);
    t.write(0x00, 1, kAll);  // clocks not set up: refused
    ASSERT_EQ(faults.messages.size(), 1U);
    EXPECT_FALSE(rti.running());
    configureClocks(sys);
    t.write(0x88, kAll, kAll);
    t.write(0x80, 2, kAll);
    t.write(0x00, 1, kAll);
    EXPECT_TRUE(rti.running());
    sched.runUntil(sim::milliseconds(3));
    EXPECT_EQ(t.read(0x10).value(), 15000U);  // FRC0 at 5 MHz
    sched.runUntil(sim::milliseconds(10));
    EXPECT_EQ(t.read(0x88).value(), 2U);
    EXPECT_TRUE(rti.irqPending(1));
    EXPECT_EQ(t.read(0x58).value(), 100000U);  // moved on by UDCP1
    t.write(0x88, 2, kAll);
    EXPECT_FALSE(rti.irqPending(1));
    t.write(0x00, 0, kAll);
    EXPECT_FALSE(rti.running());
    t.write(0x10, 0, kAll);
    EXPECT_EQ(t.read(0x10).value(), 0U);
    t.write(0x00, 2, kAll);  // counter block 1
    t.write(0x0C, 0x10, kAll);
    t.write(0x80, 0x20000, kAll);
    EXPECT_EQ(faults.messages.size(), 4U);
    EXPECT_FALSE(t.read(0x04).has_value());
}

}  // namespace
}  // namespace emu
